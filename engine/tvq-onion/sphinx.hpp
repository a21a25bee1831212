#pragma once

#include <unordered_set>
#include <variant>

#include "tvq-onion/crypto.hpp"

// A packet that looks different, and is the same size, after every hop:
//
//   alpha (32): this layer's X25519 key | beta (256): four routing slots | gamma (16): beta's MAC | payload (896)
//
// A slot is: command (1) | delay in ms (4) | next node id, or reply id (32) | zeros (11) | the next gamma (16)
namespace tvq {

using OnionNodeId = FixedBytes<32, struct OnionNodeIdTag>;
using ReplyId = FixedBytes<16, struct ReplyIdTag>;

using SphinxPacket = FixedBytes<1200, struct SphinxPacketTag>;

namespace sphinx {

constexpr std::size_t max_hops = 4;

/// Alpha, beta and gamma.
using Header = FixedBytes<304, struct HeaderTag>;
/// Sixteen zero bytes, by which the last hop knows that nothing was altered, and then the `Data`.
using Payload = FixedBytes<SphinxPacket::size() - Header::size(), struct PayloadTag>;
using Data = FixedBytes<Payload::size() - 16, struct DataTag>;

/// The data, filled up with random bytes.
[[nodiscard]] OnionResult<Payload> wrap_payload(ByteView data, RandomSource& random);
[[nodiscard]] OnionResult<Data> unwrap_payload(const Payload& payload);

[[nodiscard]] SphinxPacket join(const Header& header, const Payload& payload);

}  // namespace sphinx

struct SphinxHop {
  OnionNodeId id;
  DhPublicKey key;
  /// How long the hop is to hold the packet.
  std::uint32_t delay_ms = 0;
};

/// What the last hop is told.
struct SphinxDestination {
  enum class Kind : std::uint8_t { Deliver = 2, Reply = 3, Drop = 4 };

  Kind kind = Kind::Deliver;
  /// Zero but for a `Reply`.
  ReplyId reply;
};

struct SphinxHeader {
  sphinx::Header bytes;
  /// First hop first.
  std::vector<HopKeys> keys;
};

/// A packet and the node to hand it to.
struct OnionDatagram {
  OnionNodeId first_hop;
  SphinxPacket packet;
};

namespace peeled {

struct Forward {
  OnionDatagram next;
  std::uint32_t delay_ms = 0;
};

struct Deliver {
  sphinx::Data data;
};

/// Only the maker of the reply block can read the payload.
struct Reply {
  ReplyId id;
  sphinx::Payload payload;
};

struct Drop {};

}  // namespace peeled

using PeelResult = std::variant<peeled::Forward, peeled::Deliver, peeled::Reply, peeled::Drop>;

/// Remembers at least the last `capacity` tags, and at most twice as many.
class ReplayFilter {
 public:
  explicit ReplayFilter(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

  /// False when the tag has been seen.
  [[nodiscard]] bool insert(const ReplayTag& tag);

 private:
  std::size_t capacity_;
  std::unordered_set<ReplayTag> current_;
  std::unordered_set<ReplayTag> previous_;
};

[[nodiscard]] OnionResult<SphinxHeader> build_sphinx_header(std::span<const SphinxHop> hops,
                                                            const SphinxDestination& destination, RandomSource& random);

/// A `Reply` is `Malformed` here: only a reply block leads to one.
[[nodiscard]] OnionResult<SphinxPacket> build_sphinx_packet(std::span<const SphinxHop> hops,
                                                            const SphinxDestination& destination, ByteView data,
                                                            RandomSource& random);

/// A packet whose MAC is good is entered in the filter, even if it fails later.
[[nodiscard]] OnionResult<PeelResult> peel_sphinx_layer(crypto::KeyView node_secret, ByteView packet,
                                                        ReplayFilter& replays);

}  // namespace tvq
