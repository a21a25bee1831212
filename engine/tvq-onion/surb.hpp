#pragma once

#include <map>

#include "tvq-onion/sphinx.hpp"
#include "tvq/foundation/wire.hpp"

namespace tvq {

/// What the maker of a reply block keeps in order to read the reply.
struct SurbSecrets {
  ReplyId id;
  /// Of every hop in path order, the maker last.
  std::vector<LionessKey> pi_keys;
  Secret<32> reply_key;
};

/// A single-use reply block: a ready header by which its holder answers without learning where the answer goes.
struct Surb {
  static constexpr std::size_t encoded_size = OnionNodeId::size() + sphinx::Header::size() + Secret<32>::size();

  OnionNodeId first_hop;
  sphinx::Header header;
  Secret<32> reply_key;

  /// The path ends with the maker's own node.
  [[nodiscard]] static OnionResult<std::pair<Surb, SurbSecrets>> create(std::span<const SphinxHop> path,
                                                                        RandomSource& random);

  [[nodiscard]] OnionResult<OnionDatagram> reply(ByteView data, RandomSource& random) const;

  void encode(SecretWriter& out) const;
  [[nodiscard]] static Decoded<Surb> decode(WireReader& in);
};

/// Takes the block's secrets out of `issued` whatever the outcome, so that a block answers at most once.
[[nodiscard]] OnionResult<sphinx::Data> open_surb_reply(std::map<ReplyId, SurbSecrets>& issued, peeled::Reply reply);

}  // namespace tvq
