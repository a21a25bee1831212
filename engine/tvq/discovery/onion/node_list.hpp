#pragma once

#include <map>

#include "tvq-onion/sphinx.hpp"
#include "tvq/foundation/wire.hpp"

namespace tvq {

/// Names a device on an onion path without showing its identity key.
[[nodiscard]] OnionNodeId onion_node_id(const IdentityKey& identity);

/// A relay that the announcer is in session with.
struct RelayDescriptor {
  static constexpr std::size_t max_neighbours = 16;

  OnionNodeId id;
  DhPublicKey key;
  /// The relays that this one is in session with.
  std::vector<OnionNodeId> neighbours;

  bool operator==(const RelayDescriptor&) const = default;
};

/// What a device announces to its contacts.
struct OnionNodeList {
  static constexpr std::size_t max_descriptors = 32;

  DhPublicKey key;
  /// The announcer passes on packets for others.
  bool relays = false;
  std::vector<RelayDescriptor> descriptors;

  bool operator==(const OnionNodeList&) const = default;
};

/// The last list of each contact.
using RelayTable = std::map<IdentityKey, OnionNodeList>;

namespace onion {

/// Writes no more descriptors and neighbours than a reader takes.
[[nodiscard]] Bytes encode_node_list(const OnionNodeList& list);
/// Ignores bytes after the last descriptor.
[[nodiscard]] Decoded<OnionNodeList> decode_node_list(ByteView bytes);

}  // namespace onion
}  // namespace tvq
