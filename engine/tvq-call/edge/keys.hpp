#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "tvq/foundation/crypto/hash.hpp"
#include "tvq/foundation/random.hpp"

namespace tvq::call {

/// Known to one parent and one child, and to nobody else.
using EdgeLinkKey = Secret<32>;

/// The publishers' SFrame base keys of one epoch, by sender index.
using KeySet = std::map<std::uint64_t, SecretBytes>;
/// By epoch.
using KeySets = std::map<std::int64_t, KeySet>;

inline constexpr std::size_t keep_epochs = 6;

/// Nothing for a peer key of small order, with which anybody could compute the result.
[[nodiscard]] std::optional<EdgeLinkKey> edge_link_key(crypto::KeyView secret, const DhPublicKey& peer,
                                                       const DhPublicKey& child, const DhPublicKey& parent,
                                                       std::string_view meeting_id);

/// The X25519 key pair from which a node derives the keys of all its links. Public keys travel as base64.
class EdgeKeyPair {
 public:
  explicit EdgeKeyPair(RandomSource& random);

  [[nodiscard]] std::string public_text() const;
  [[nodiscard]] std::optional<EdgeLinkKey> link_to_child(std::string_view child, std::string_view meeting_id) const;
  [[nodiscard]] std::optional<EdgeLinkKey> link_to_parent(std::string_view parent, std::string_view meeting_id) const;

 private:
  Secret<32> secret_;
  DhPublicKey public_;
};

/// The bundle in which keys travel down one link.
[[nodiscard]] std::string seal_key_sets(const EdgeLinkKey& link_key, const KeySets& sets, RandomSource& random);

/// Reads a bundle whole or not at all.
[[nodiscard]] std::optional<KeySets> open_key_sets(const EdgeLinkKey& link_key, std::string_view bundle);

// Both merges keep the newest epochs only, and tell whether `held` changed.

/// For keys from a parent: adds epochs and publishers, but never changes a key that is held, and pushes out no
/// epoch of `in_use` while another can go. A parent can make up epochs, which could otherwise outnumber the ones
/// the stream is sent in.
bool extend_key_sets(KeySets& held, const KeySets& received, const std::set<std::int64_t>& in_use = {});

/// For keys from the node's own meeting session, whose word is final.
bool replace_key_sets(KeySets& held, const KeySets& given);

}  // namespace tvq::call
