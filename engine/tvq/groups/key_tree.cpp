/*
 * Keeps the public ratchet tree in two arrays, one of optional node keys and one of optional
 * identities, where n leaves always go with 2n - 1 nodes. Membership changes pass through
 * `apply_changes`, which checks the whole batch, then empties leaves, then fills them, and blanks
 * the path above each leaf it touches. `resolution` works around those blanks by descending to
 * keyed nodes. `hash` and `encode` walk the nodes first and the leaves second, and `decode` has to
 * read them in that order.
 */
#include "tvq/groups/key_tree.hpp"

#include <set>

#include "tvq/groups/tree_math.hpp"

namespace tvq {
namespace {

/// Reads `count` entries, each a byte 0, or a byte 1 and what `read` reads.
template <class T, class Read>
Decoded<void> read_entries(WireReader& in, std::size_t count, std::vector<std::optional<T>>& entries, Read read) {
  // Every entry takes a byte at least, so a few bytes cannot make us set up a million leaves.
  if (count > in.remaining()) return std::unexpected(DecodeError::Truncated);
  entries.resize(count);
  for (std::optional<T>& entry : entries) {
    TVQ_TRY(present, in.u8());
    // Only 0 and 1 are valid here, so a presence byte has a single spelling for each state.
    if (present > 1) return std::unexpected(DecodeError::Malformed);
    if (present == 1) TVQ_ASSIGN(entry, read());
  }
  return {};
}

}  // namespace

// One leaf and one node: the smallest tree that keeps nodes = 2 * leaves - 1. The founder's leaf
// is also the root.
KeyTree::KeyTree(GroupSuite suite, const IdentityKey& founder, HybridPublicKey leaf_key)
    : suite_(suite), nodes_{std::move(leaf_key)}, leaves_{founder} {}

std::optional<IdentityKey> KeyTree::member_at(LeafIndex leaf) const {
  return has(leaf) ? leaves_[std::to_underlying(leaf)] : std::nullopt;
}

std::optional<LeafIndex> KeyTree::find_member(const IdentityKey& key) const {
  // Comparing with a filled optional means that an empty leaf never matches.
  const auto found = std::ranges::find(leaves_, std::optional{key});
  if (found == leaves_.end()) return std::nullopt;
  return static_cast<LeafIndex>(found - leaves_.begin());
}

std::vector<IdentityKey> KeyTree::members() const {
  std::vector<IdentityKey> keys;
  for (const auto& leaf : leaves_) {
    if (leaf) keys.push_back(*leaf);
  }
  return keys;
}

std::vector<NodeIndex> KeyTree::direct_path(LeafIndex leaf) const { return TreeKem::direct_path(leaf, leaf_count()); }

std::vector<NodeIndex> KeyTree::resolution(NodeIndex node) const {
  std::vector<NodeIndex> keyed;
  // A stack instead of recursion. The right child is pushed before the left, so the left is popped
  // first and the result runs from left to right. A keyed node ends the descent, and a blank leaf
  // adds nothing: a blank parent of a keyed left leaf and an empty right one resolves to the left
  // leaf alone.
  for (std::vector waiting{node}; !waiting.empty();) {
    const NodeIndex next = waiting.back();
    waiting.pop_back();
    if (key(next)) {
      keyed.push_back(next);
    } else if (TreeKem::level(next) > 0) {
      waiting.insert(waiting.end(), {TreeKem::right_child(next), TreeKem::left_child(next)});
    }
  }
  return keyed;
}

GroupResult<void> KeyTree::check_changes(std::span<const KeyPackage> adds, std::span<const LeafIndex> removes) const {
  std::set<LeafIndex> removed;
  for (const LeafIndex leaf : removes) {
    // An empty leaf, one beyond the tree and one named twice are all refused here; the size check
    // below counts on it.
    if (!member_at(leaf) || !removed.insert(leaf).second) return std::unexpected(GroupError::Malformed);
  }
  // A member has one leaf: nobody who stays is added, and nobody twice.
  std::set<IdentityKey> present;
  for (std::uint32_t leaf = 0; leaf < leaf_count(); ++leaf) {
    // Leaves about to be emptied are left out, so one batch may remove an identity and add it
    // again with a new key.
    if (leaves_[leaf] && !removed.contains(LeafIndex{leaf})) present.insert(*leaves_[leaf]);
  }
  for (const KeyPackage& package : adds) {
    if (!package.verify()) return std::unexpected(GroupError::BadSignature);
    if (suite_ == GroupSuite::Hybrid && !package.init_key.is_hybrid()) return std::unexpected(GroupError::MissingKey);
    if (!present.insert(package.identity).second) return std::unexpected(GroupError::Malformed);
  }
  // Each removal is a distinct occupied leaf by now, so the subtraction cannot wrap below zero.
  if (members().size() - removes.size() + adds.size() > max_leaves) return std::unexpected(GroupError::TooLarge);
  return {};
}

GroupResult<std::vector<LeafIndex>> KeyTree::apply_changes(std::span<const KeyPackage> adds,
                                                           std::span<const LeafIndex> removes) {
  // All checks come before the first write, which is what leaves the tree untouched on failure.
  // The loops below index by leaf without checking again.
  TVQ_CHECK(check_changes(adds, removes));
  for (const LeafIndex leaf : removes) {
    leaves_[std::to_underlying(leaf)].reset();
    set_key(TreeKem::node_of(leaf), std::nullopt);
    blank_path(leaf);
  }

  std::vector<LeafIndex> added;
  std::uint32_t vacant = 0;
  for (const KeyPackage& package : adds) {
    while (vacant < leaf_count() && leaves_[vacant]) ++vacant;
    // With 4 full leaves `vacant` stops at 4, the tree grows to 8, and leaf 4 is the first of the
    // new half.
    if (vacant == leaf_count()) grow();
    leaves_[vacant] = package.identity;
    const LeafIndex leaf = added.emplace_back(LeafIndex{vacant});
    const HybridPublicKey& init_key = package.init_key;
    // A classic tree takes hybrid packages too but keeps only their X25519 key, as its hash covers
    // nothing else of a node.
    set_key(TreeKem::node_of(leaf), suite_ == GroupSuite::Hybrid ? init_key : HybridPublicKey{init_key.dh()});
    blank_path(leaf);
  }
  return added;
}

// Someone who leaves may know secrets above the leaf, and someone who joins knows none, so neither
// may find the old keys there.
void KeyTree::blank_path(LeafIndex leaf) {
  for (const NodeIndex node : direct_path(leaf)) set_key(node, std::nullopt);
}

void KeyTree::grow() {
  // The leaves must grow first, since the node count is taken from their new number: 4 to 8
  // leaves, then 7 to 15 nodes. Both arrays gain empty entries at the end, so existing indexes
  // stay put.
  leaves_.resize(2 * leaves_.size());
  nodes_.resize(2 * leaves_.size() - 1);
}

Hash KeyTree::hash() const {
  const bool hybrid = suite_ == GroupSuite::Hybrid;
  auto hasher = crypto::Blake3::derive_key(hybrid ? "tvq/v2/mls-tree-hybrid" : "tvq/v1/mls-tree");
  hasher.update(big_endian(std::uint64_t{leaf_count()}));
  for (const auto& node : nodes_) {
    // The presence byte precedes every node in both suites. A blank then still feeds a default key
    // in a classic tree, but nothing more in a hybrid one; changing either alters the hash on
    // which members agree.
    hasher.update(big_endian(std::uint8_t{node.has_value()}));
    if (!hybrid) {
      hasher.update(node ? node->dh() : DhPublicKey{});
    } else if (node) {
      hasher.update(node->dh(), node->kem());
    }
  }
  for (const auto& leaf : leaves_) hasher.update(leaf.value_or(IdentityKey{}));
  return hasher.finish();
}

Bytes KeyTree::encode() const {
  WireWriter out;
  for (const auto& node : nodes_) {
    out.u8(node.has_value());
    if (node) node->encode(out, suite_);
  }
  for (const auto& leaf : leaves_) {
    out.u8(leaf.has_value());
    if (leaf) out.raw(*leaf);
  }
  return out.take();
}

std::optional<KeyTree> KeyTree::decode(WireReader& in, std::uint32_t leaf_count, GroupSuite suite) {
  // Zero has no bit set and is refused with the other counts that are not powers of two, so 2 *
  // leaf_count - 1 below cannot wrap.
  if (!std::has_single_bit(leaf_count) || leaf_count > max_leaves) return std::nullopt;
  KeyTree tree{suite};
  TVQ_CHECK(read_entries(in, 2 * leaf_count - 1, tree.nodes_, [&] { return HybridPublicKey::decode(in, suite); }));
  TVQ_CHECK(read_entries(in, leaf_count, tree.leaves_, [&] { return in.fixed<IdentityKey>(); }));
  return tree;
}

}  // namespace tvq
