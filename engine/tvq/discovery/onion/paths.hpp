#pragma once

#include "tvq/discovery/onion/node_list.hpp"

namespace tvq {

/// The relays between us and a destination, nearest first.
using OnionPath = std::vector<SphinxHop>;

namespace onion {

/// The ways to one destination: those over three relays if there are any, else over two, else over one.
class PathSet {
 public:
  /// `peers` are the contacts in session. Neither we nor the destination are ever a hop.
  PathSet(const RelayTable& table, std::span<const IdentityKey> peers, const OnionNodeId& own,
          const IdentityKey& destination);

  [[nodiscard]] bool empty() const { return hops_.empty(); }

  /// At random, and without a relay in common.
  [[nodiscard]] std::vector<OnionPath> choose(std::size_t most, RandomSource& random) const;

 private:
  using Index = std::uint32_t;
  class Graph;

  std::vector<SphinxHop> relays_;
  /// Path after path, `length_` hops each.
  std::vector<Index> hops_;
  std::size_t length_ = 0;
};

}  // namespace onion
}  // namespace tvq
