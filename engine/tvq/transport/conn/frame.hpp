#pragma once

#include <variant>

#include "tvq/foundation/fixed_bytes.hpp"
#include "tvq/foundation/time.hpp"
#include "tvq/foundation/wire.hpp"

namespace tvq {

using StreamId = std::uint64_t;

/// What the plaintext of a connection packet is made of: a varint type, then the fields, integers as varints.
namespace conn {

using PathToken = FixedBytes<8, struct PathTokenTag>;

/// Packet numbers from `low` to `high`, both included.
struct AckRange {
  std::uint64_t high;
  std::uint64_t low;

  friend bool operator==(const AckRange&, const AckRange&) = default;
};

struct Ping {};

struct Ack {
  Micros delay{};
  std::vector<AckRange> ranges;  ///< At least one, strictly descending.
};

struct Stream {
  StreamId id = 0;
  std::uint64_t offset = 0;
  bool fin = false;
  ByteView data;
};

struct Datagram {
  std::uint64_t channel = 0;
  ByteView data;
};

struct PathChallenge {
  PathToken token;
};

struct PathResponse {
  PathToken token;
};

struct Close {
  std::uint64_t code = 0;
};

}  // namespace conn

struct ConnFrame : std::variant<conn::Ping, conn::Ack, conn::Stream, conn::Datagram, conn::PathChallenge,
                                conn::PathResponse, conn::Close> {
  using variant::variant;

  void encode(WireWriter& out) const;

  /// All of a `Stream` frame but its bytes, for a sender whose bytes lie in more than one place.
  static void encode_stream_header(WireWriter& out, StreamId id, std::uint64_t offset, bool fin, std::size_t length);

  /// The frames borrow from `plaintext`. Padding (type 0, to the end) and frames of later versions (types with bit 7
  /// set, followed by one byte string) are passed over.
  [[nodiscard]] static Decoded<std::vector<ConnFrame>> decode_all(ByteView plaintext);
};

}  // namespace tvq
