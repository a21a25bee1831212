#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "tvq-call/millis.hpp"
#include "tvq/foundation/ids.hpp"

namespace tvq::call {

/// A swarm message on its way to a peer.
struct SwarmSend {
  IdentityKey peer;
  Bytes message;
  bool reliable = true;
};

/// The bytes not yet sent on the ordered stream to a peer; nothing when there is no connection.
using ConnectionBacklog = std::function<std::optional<std::size_t>(const IdentityKey& peer)>;

/// Holds pieces back so that relaying stays within its share of the uplink, and one slow peer does not soak it up.
class PiecePacer {
 public:
  explicit PiecePacer(double kbps);

  void push(const IdentityKey& peer, Bytes piece);

  /// The pieces that may leave now, in order. Those for a peer without a connection are dropped.
  [[nodiscard]] std::vector<SwarmSend> release(Millis now, const ConnectionBacklog& backlog_of);

  [[nodiscard]] std::size_t queued_bytes() const { return queued_bytes_; }

 private:
  double bytes_per_ms_;
  double credit_;  // in bytes; the piece that uses it up may overdraw it
  Millis refilled_{};
  std::vector<SwarmSend> queue_;
  std::size_t queued_bytes_ = 0;
};

}  // namespace tvq::call
