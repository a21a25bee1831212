#pragma once

#include <map>

#include "tvq/groups/messages.hpp"

namespace tvq {

/// How far a member has got with sending: small enough to be stored for every message.
struct SendPosition {
  std::uint64_t epoch = 0;
  /// The first that is unused.
  std::uint32_t generation = 0;

  /// Both numbers big-endian: 12 bytes.
  [[nodiscard]] Bytes encode() const;
  [[nodiscard]] static std::optional<SendPosition> decode(ByteView bytes);

  friend bool operator==(const SendPosition&, const SendPosition&) = default;
};

/// One member's view of a group's key agreement. All members of an epoch share its secret; each commit opens the next
/// epoch, whose secret no removed member learns. An operation that fails leaves the group as it was.
class Group {
 public:
  struct Committed {
    Commit commit;
    /// In the order of the additions.
    std::vector<Welcome> welcomes;
  };

  [[nodiscard]] static Group create(const ConvId& id, const crypto::SigningKey& identity, GroupSuite suite,
                                    RandomSource& random);

  /// Nothing authenticates a welcome: the caller must know who sent it, and compare `id()` with the group it expects.
  [[nodiscard]] static GroupResult<Group> join(const Welcome& welcome, const KeyPackageSecrets& secrets);

  [[nodiscard]] const ConvId& id() const { return id_; }
  [[nodiscard]] std::uint64_t epoch() const { return epoch_; }
  [[nodiscard]] const Secret<32>& epoch_secret() const { return epoch_secret_; }
  [[nodiscard]] const KeyTree& tree() const { return tree_; }
  [[nodiscard]] LeafIndex own_leaf() const { return own_leaf_; }
  [[nodiscard]] const IdentityKey& own_key() const { return identity_.public_key(); }
  [[nodiscard]] std::optional<IdentityKey> creator() const { return tree_.member_at(creator_leaf); }

  /// Moves to the next epoch; with no changes it only renews this member's keys. `TooLarge` when the commit or a
  /// welcome could not be delivered. A member cannot remove itself.
  [[nodiscard]] GroupResult<Committed> commit(std::span<const KeyPackage> adds, std::span<const LeafIndex> removes,
                                              RandomSource& random);

  /// Follows another member into the next epoch. `NotMember` also when the commit, duly signed, removes this member.
  [[nodiscard]] GroupResult<void> apply_commit(const Commit& commit);

  /// Each generation gives one key, used with a fixed nonce, so none may ever be used twice:
  /// **`send_position()` must be on disk before the message leaves the device.**
  [[nodiscard]] GroupResult<GroupMessage> encrypt_message(ByteInput plaintext);

  /// Keeps no record: the same message opens again.
  [[nodiscard]] GroupResult<Bytes> decrypt_message(const GroupMessage& message) const;

  [[nodiscard]] SendPosition send_position() const { return {epoch_, generation_}; }

  /// After loading: goes on behind all that was sent since the state was saved.
  void resume_sending(const SendPosition& stored);

  /// For a state that another copy of this member may have gone on sending from: jumps far ahead, by a random amount.
  void skip_generations(RandomSource& random);

  [[nodiscard]] SecretBytes encode_state() const;
  [[nodiscard]] static GroupResult<Group> decode_state(ByteView bytes);

 private:
  /// More than anybody sends in an epoch, so a generation from here on is the mark of a jump.
  static constexpr std::uint32_t min_skip = 1U << 24;

  Group(const ConvId& id, KeyTree tree, LeafIndex own_leaf, const crypto::SigningKey& identity)
      : id_(id), tree_(std::move(tree)), own_leaf_(own_leaf), identity_(identity) {}

  [[nodiscard]] static std::optional<Group> read_state(WireReader in);

  [[nodiscard]] GroupResult<void> check_commit(const Commit& commit) const;
  [[nodiscard]] GroupResult<std::vector<LeafIndex>> apply_changes(std::span<const KeyPackage> adds,
                                                                  std::span<const LeafIndex> removes);
  HybridPublicKey renew_node(NodeIndex node, const PathSecret& secret);
  [[nodiscard]] GroupResult<PathNode> share_node(NodeIndex node, const PathSecret& secret, RandomSource& random);
  [[nodiscard]] GroupResult<Welcome> welcome(LeafIndex leaf, std::span<const PathSecret> path_secrets,
                                             RandomSource& random) const;
  [[nodiscard]] GroupResult<PathSecret> open_path_secret(const PathNode& node) const;
  [[nodiscard]] GroupResult<PathSecret> learn_path(std::span<const NodeIndex> path, PathSecret secret);

  [[nodiscard]] Bytes context_of_next_epoch() const;
  void enter_next_epoch(const PathSecret& commit_secret);
  void derive_epoch_keys(const Secret<32>& epoch_secret);
  [[nodiscard]] Secret<32> message_key(LeafIndex sender, std::uint32_t generation) const;
  void raise_generation(std::uint64_t at_least);

  ConvId id_;
  KeyTree tree_;
  LeafIndex own_leaf_;
  crypto::SigningKey identity_;
  /// Of the own leaf, and of those nodes above it whose path secret this member has learned.
  std::map<NodeIndex, NodeSecret> node_secrets_;
  std::uint64_t epoch_ = 0;
  Secret<32> epoch_secret_;
  /// Ties the next epoch to this one.
  Secret<32> init_secret_;
  Secret<32> application_secret_;
  std::uint32_t generation_ = 0;
};

/// `Group::skip_generations` on a saved state, as each one restored from a backup needs. Nothing if it does not decode.
[[nodiscard]] std::optional<SecretBytes> skip_sending_generations(ByteView saved_state, RandomSource& random);

}  // namespace tvq
