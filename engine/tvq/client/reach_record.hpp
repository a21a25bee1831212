#pragma once

#include "tvq/foundation/wire.hpp"

namespace tvq {

/// Where a peer may try to reach us. It travels sealed, in DHT records and in signals through a relay.
struct AddrCandidates {
  static constexpr std::size_t max_candidates = 8;
  static constexpr std::int32_t max_stride = 64;

  std::vector<SocketAddress> candidates;
  std::optional<SocketAddress> relay;
  std::int32_t stride = 0;  ///< How a symmetric NAT steps through its ports; 0 when it picks them at random.
  bool symmetric = false;

  /// The publisher keeps its address to itself, and names at most its relay.
  [[nodiscard]] bool hidden() const { return candidates.empty() || (candidates.size() == 1 && candidates[0] == relay); }

  /// No port of the publisher can be predicted.
  [[nodiscard]] bool random_ports() const { return symmetric && stride == 0; }

  /// "easy", "sym-seq" or "sym-random".
  [[nodiscard]] std::string_view nat_class() const { return !symmetric ? "easy" : stride ? "sym-seq" : "sym-random"; }

  friend bool operator==(const AddrCandidates&, const AddrCandidates&) = default;
};

namespace client {

[[nodiscard]] Bytes encode_reach_record(const AddrCandidates& reach);
[[nodiscard]] Decoded<AddrCandidates> decode_reach_record(ByteView bytes);

/// The candidates, then the ports that a symmetric NAT is likely to use next to them.
[[nodiscard]] std::vector<SocketAddress> expand_reach_record(const AddrCandidates& reach);

}  // namespace client
}  // namespace tvq
