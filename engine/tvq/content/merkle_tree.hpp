#pragma once

#include "tvq/foundation/file_meta.hpp"

namespace tvq {
namespace files {

/// Over the chunk as it travels: encrypted, when the file has a key.
[[nodiscard]] Hash leaf_hash(std::uint64_t index, ByteView chunk);

/// Encrypts or decrypts a chunk in place.
void chunk_cipher(const FileKey& key, std::uint64_t index, MutableByteView chunk);

}  // namespace files

/// A binary hash tree over the chunks of a file. The odd node at the end of a level moves up as it is.
class MerkleTree {
 public:
  [[nodiscard]] static MerkleTree from_leaves(std::vector<Hash> leaves);
  [[nodiscard]] static Hash node_hash(const Hash& left, const Hash& right);

  [[nodiscard]] static bool verify_proof(const Hash& root, std::uint64_t leaf_count, std::uint64_t index,
                                         const Hash& leaf, std::span<const Hash> proof);

  /// All zero for a tree without leaves.
  [[nodiscard]] Hash root() const;
  [[nodiscard]] std::span<const Hash> leaves() const { return levels_.front(); }

  /// The siblings on the way from a leaf to the root, lowest first.
  [[nodiscard]] std::vector<Hash> proof(std::uint64_t index) const;

 private:
  MerkleTree() = default;

  /// From the leaves up; never empty.
  std::vector<std::vector<Hash>> levels_;
};

}  // namespace tvq
