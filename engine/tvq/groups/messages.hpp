#pragma once

#include "tvq/groups/gossip.hpp"
#include "tvq/groups/key_tree.hpp"

// What the members of a group send each other. Every decoder here fails with `Malformed` only.
namespace tvq {

struct EncryptedPathSecret {
  NodeIndex node{};
  Bytes sealed;
};

/// A node's new key, and its path secret for the members below its other child.
struct PathNode {
  HybridPublicKey key;
  std::vector<EncryptedPathSecret> secrets;
};

/// Changes who is in the group, renews the committer's keys and so opens the next epoch.
struct Commit {
  /// What still fits a gossip message inside a peer message: two bytes, two ids and a length.
  static constexpr std::size_t max_size = GossipMessage::max_relayed_body - (2 + 16 + 16 + 4);

  std::vector<KeyPackage> adds;
  std::vector<LeafIndex> removes;
  /// The committer's direct path from the bottom up.
  std::vector<PathNode> path;
  /// The epoch that it ends.
  std::uint64_t epoch = 0;
  HybridPublicKey leaf_key;
  Signature signature;
  LeafIndex committer{};
  GroupSuite suite = GroupSuite::Hybrid;

  [[nodiscard]] Bytes signing_input() const;
  [[nodiscard]] Bytes encode() const;
  [[nodiscard]] static GroupResult<Commit> decode(ByteView bytes);
};

/// Brings one added member into the new epoch.
struct Welcome {
  /// What still fits a stream message of 1 MiB inside a peer message: two bytes, two ids, a name and two lengths.
  static constexpr std::size_t max_size = 1'048'576 - (2 + 16 + 16 + 256 + 2 + 4);

  /// The associated data of `sealed`.
  static constexpr std::string_view label = "tvq/v1/mls-welcome";

  /// `WelcomeSecrets`, sealed to the newcomer's key package.
  Bytes sealed;
  LeafIndex leaf{};
  GroupSuite suite = GroupSuite::Hybrid;

  [[nodiscard]] Bytes encode() const;
  [[nodiscard]] static GroupResult<Welcome> decode(ByteView bytes);
};

struct WelcomeSecrets {
  ConvId group;
  std::uint64_t epoch = 0;
  Secret<32> epoch_secret;
  /// The lowest node above both the committer and the newcomer.
  NodeIndex ancestor{};
  PathSecret ancestor_secret;
  KeyTree tree;

  [[nodiscard]] SecretBytes encode() const;
  [[nodiscard]] static GroupResult<WelcomeSecrets> decode(ByteView bytes, GroupSuite suite);
};

/// One payload for the whole group, sealed under a key of its own and signed by its sender.
struct GroupMessage {
  static constexpr std::size_t max_ciphertext = 1'048'576;

  Bytes ciphertext;
  std::uint64_t epoch = 0;
  Signature signature;
  LeafIndex sender{};
  /// Numbers the sender's messages within the epoch.
  std::uint32_t generation = 0;

  [[nodiscard]] Bytes associated_data(const ConvId& group) const;
  [[nodiscard]] Bytes encode() const;
  [[nodiscard]] static GroupResult<GroupMessage> decode(ByteView bytes);
};

}  // namespace tvq
