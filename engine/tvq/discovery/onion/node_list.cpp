#include "tvq/discovery/onion/node_list.hpp"

namespace tvq {
namespace {

constexpr std::uint8_t version = 1;

template <class T>
std::span<const T> write_count(WireWriter& out, const std::vector<T>& items, std::size_t most) {
  const std::size_t count = std::min(items.size(), most);
  out.u8(static_cast<std::uint8_t>(count));
  return std::span{items}.first(count);
}

Decoded<RelayDescriptor> read_descriptor(WireReader& in) {
  TVQ_TRY(id, in.fixed<OnionNodeId>());
  TVQ_TRY(key, in.fixed<DhPublicKey>());
  TVQ_TRY(neighbours, in.list(RelayDescriptor::max_neighbours, &WireReader::fixed<OnionNodeId>));
  return RelayDescriptor{id, key, std::move(neighbours)};
}

}  // namespace

OnionNodeId onion_node_id(const IdentityKey& identity) {
  return crypto::blake3_derive_key<OnionNodeId>("tvq/v3/onion-node", identity);
}

Bytes onion::encode_node_list(const OnionNodeList& list) {
  WireWriter out;
  out.u8(version).raw(list.key).u8(list.relays ? 1 : 0);
  for (const RelayDescriptor& relay : write_count(out, list.descriptors, OnionNodeList::max_descriptors)) {
    out.raw(relay.id).raw(relay.key);
    for (const OnionNodeId& id : write_count(out, relay.neighbours, RelayDescriptor::max_neighbours)) out.raw(id);
  }
  return out.take();
}

Decoded<OnionNodeList> onion::decode_node_list(ByteView bytes) {
  WireReader in{bytes};
  TVQ_CHECK(in.expect_u8(version));
  TVQ_TRY(key, in.fixed<DhPublicKey>());
  TVQ_TRY(flag, in.u8());
  TVQ_TRY(descriptors, in.list(OnionNodeList::max_descriptors, read_descriptor));
  return OnionNodeList{key, flag == 1, std::move(descriptors)};
}

}  // namespace tvq
