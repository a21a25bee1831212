#pragma once

#include <deque>

#include "tvq/foundation/random.hpp"
#include "tvq/transport/conn/frame.hpp"
#include "tvq/transport/packet_path.hpp"

namespace tvq::conn {

/// A connection moves to another path only once the peer has echoed a token sent along it.
class PathValidator {
 public:
  /// A frame that travels alone, on a path of its own.
  struct PathFrame {
    PacketPath path;
    ConnFrame frame;
  };

  explicit PathValidator(RandomSource& random) : random_(&random) {}

  /// Replaces any challenge that is under way.
  void challenge(const PacketPath& path);

  /// The peer's newest packet came by a path that is not the connection's.
  void on_packet_from(const PacketPath& path);

  void on_challenge_lost();

  /// One packet earns one response: a further challenge in it only changes the token that is echoed.
  void on_challenge(const PacketPath& source, const PathToken& token, bool first_in_packet);

  /// Whether this proves that the peer is at `source`.
  [[nodiscard]] bool on_response(const PacketPath& source, const PathToken& token);

  [[nodiscard]] std::optional<PathFrame> take_frame();

 private:
  struct Pending {
    PacketPath path;
    PathToken token;
    unsigned sends_left;
  };

  void send_challenge();

  RandomSource* random_;
  std::optional<Pending> pending_;
  std::deque<PathFrame> frames_;
};

}  // namespace tvq::conn
