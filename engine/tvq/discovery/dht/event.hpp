#pragma once

#include "tvq/discovery/dht/message.hpp"

namespace tvq {

enum class LookupId : std::uint64_t {};

namespace dht {

/// A `publish` has ended.
struct StoreDone {
  LookupId lookup{};
  /// How many nodes took the record.
  std::size_t acks = 0;
};

/// A node told us the address from which it heard us.
struct Observed {
  SocketAddress responder;
  SocketAddress observed;
};

struct LookupDone {
  LookupId lookup{};
  /// The nearest nodes that answered, nearest first.
  std::vector<DhtNode> nodes;
  /// The newest record that a value lookup came across.
  std::optional<DhtRecord> found;
};

}  // namespace dht

using DhtEvent = std::variant<dht::StoreDone, dht::Observed, dht::LookupDone>;

}  // namespace tvq
