/*
 * Builds a hash tree over the chunks of a file, lists the sibling hashes that lead from one leaf
 * to the root, and checks such a list against the root alone. All three must pair nodes alike:
 * `index ^ 1` is the sibling, `index / 2` the parent, and an end node without a sibling rises
 * unhashed.
 */
#include "tvq/content/merkle_tree.hpp"

#include "tvq/foundation/crypto/hash.hpp"

namespace tvq {

Hash files::leaf_hash(std::uint64_t index, ByteView chunk) {
  return crypto::blake3("tvq/v1/leaf", big_endian(index), chunk);
}

void files::chunk_cipher(const FileKey& key, std::uint64_t index, MutableByteView chunk) {
  // XOR undoes itself, so one call serves both directions. The index goes into the keystream, or
  // all chunks of a file would share one.
  crypto::Blake3::keyed(key).update("tvq/v2/chunk", big_endian(index)).xor_into(chunk);
}

MerkleTree MerkleTree::from_leaves(std::vector<Hash> leaves) {
  MerkleTree tree;
  tree.levels_.push_back(std::move(leaves));
  while (tree.levels_.back().size() > 1) {
    // This reference may dangle after the `push_back` that ends the loop body, so the new level is
    // built apart and added last.
    const std::vector<Hash>& below = tree.levels_.back();
    std::vector<Hash> level;
    level.reserve((below.size() + 1) / 2);
    for (std::size_t i = 0; i < below.size(); i += 2) {
      level.push_back(i + 1 < below.size() ? node_hash(below[i], below[i + 1]) : below[i]);
    }
    tree.levels_.push_back(std::move(level));
  }
  return tree;
}

Hash MerkleTree::node_hash(const Hash& left, const Hash& right) { return crypto::blake3("tvq/v1/node", left, right); }

bool MerkleTree::verify_proof(const Hash& root, std::uint64_t leaf_count, std::uint64_t index, const Hash& leaf,
                              std::span<const Hash> proof) {
  if (index >= leaf_count) return false;
  Hash node = leaf;
  // The width halves upwards, as the levels do. With 5 leaves and index 4, the widths 5 and 3
  // offer no sibling and are skipped; at width 2 the index is 1, so the proof holds a single hash,
  // which goes on the left.
  for (std::uint64_t width = leaf_count; width > 1; width -= width / 2, index /= 2) {
    if ((index ^ 1) >= width) continue;
    if (proof.empty()) return false;
    node = index % 2 == 1 ? node_hash(proof.front(), node) : node_hash(node, proof.front());
    proof = proof.subspan(1);
  }
  // Hashes left over make a proof invalid, even if the root was reached.
  return proof.empty() && crypto::ct_eq(node, root);
}

Hash MerkleTree::root() const { return levels_.back().empty() ? Hash{} : levels_.back().front(); }

std::vector<Hash> MerkleTree::proof(std::uint64_t index) const {
  std::vector<Hash> siblings;
  for (const std::vector<Hash>& level : std::span{levels_}.first(levels_.size() - 1)) {
    if ((index ^ 1) < level.size()) siblings.push_back(level[index ^ 1]);
    index /= 2;
  }
  return siblings;
}

}  // namespace tvq
