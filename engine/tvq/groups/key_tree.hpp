#pragma once

#include "tvq/groups/key_package.hpp"

namespace tvq {

/// The public half of a group, on which all its members agree: who sits at which leaf, and the key of each node.
/// A secret sealed to a node reaches exactly the members below it. The tree grows by doubling and never shrinks.
class KeyTree {
 public:
  static constexpr std::uint32_t max_leaves = 1U << 20;

  KeyTree(GroupSuite suite, const IdentityKey& founder, HybridPublicKey leaf_key);

  [[nodiscard]] GroupSuite suite() const { return suite_; }
  [[nodiscard]] std::uint32_t leaf_count() const { return static_cast<std::uint32_t>(leaves_.size()); }
  [[nodiscard]] bool has(LeafIndex leaf) const { return std::to_underlying(leaf) < leaves_.size(); }
  [[nodiscard]] bool has(NodeIndex node) const { return std::to_underlying(node) < nodes_.size(); }

  /// Nothing for a leaf that is empty or not there.
  [[nodiscard]] std::optional<IdentityKey> member_at(LeafIndex leaf) const;
  [[nodiscard]] std::optional<LeafIndex> find_member(const IdentityKey& key) const;

  /// In the order of their leaves.
  [[nodiscard]] std::vector<IdentityKey> members() const;

  /// Nothing for a blank node.
  [[nodiscard]] const std::optional<HybridPublicKey>& key(NodeIndex node) const {
    return nodes_[std::to_underlying(node)];
  }
  void set_key(NodeIndex node, std::optional<HybridPublicKey> key) {
    nodes_[std::to_underlying(node)] = std::move(key);
  }

  [[nodiscard]] std::vector<NodeIndex> direct_path(LeafIndex leaf) const;

  /// The fewest keyed nodes that reach every member below `node`, from left to right.
  [[nodiscard]] std::vector<NodeIndex> resolution(NodeIndex node) const;

  /// Removes, then adds at the lowest empty leaves, which it returns. Every node above a changed leaf turns blank.
  /// A failure changes nothing.
  [[nodiscard]] GroupResult<std::vector<LeafIndex>> apply_changes(std::span<const KeyPackage> adds,
                                                                  std::span<const LeafIndex> removes);

  [[nodiscard]] Hash hash() const;

  /// Each node, then each leaf, behind a byte that says whether it is there. The leaf count travels apart.
  [[nodiscard]] Bytes encode() const;
  [[nodiscard]] static std::optional<KeyTree> decode(WireReader& in, std::uint32_t leaf_count, GroupSuite suite);

 private:
  explicit KeyTree(GroupSuite suite) : suite_(suite) {}

  [[nodiscard]] GroupResult<void> check_changes(std::span<const KeyPackage> adds,
                                                std::span<const LeafIndex> removes) const;
  void blank_path(LeafIndex leaf);
  void grow();

  GroupSuite suite_;
  std::vector<std::optional<HybridPublicKey>> nodes_;
  std::vector<std::optional<IdentityKey>> leaves_;
};

}  // namespace tvq
