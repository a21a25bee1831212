/*
 * Prepares a file for sharing and serves its chunks. One pass hashes every chunk as it will travel
 * and builds the tree whose root enters the metadata. Later reads go back to the source, encrypt
 * again if there is a key, and are compared with the leaves of that first pass.
 */
#include "tvq/content/shared_file.hpp"

namespace tvq {
namespace {

IoResult<Bytes> read_for_travel(const ChunkSource& source, const std::optional<FileKey>& key, std::uint64_t index) {
  TVQ_TRY(chunk, source.read_chunk(index));
  // Encryption comes before any hashing, so a receiver can check a chunk without having the key.
  if (key) files::chunk_cipher(*key, index, chunk);
  return chunk;
}

}  // namespace

IoResult<SharedFile> SharedFile::from_file(std::unique_ptr<ChunkSource> source, const std::optional<FileKey>& key) {
  FileMeta meta{.size = source->size(), .key = key};
  // The size is checked before the leaf list is allocated, as that list grows with it.
  if (meta.size > files::max_size) return io_failure(std::errc::file_too_large);

  std::vector<Hash> leaves(meta.chunk_count());
  for (std::uint64_t index = 0; index < leaves.size(); ++index) {
    TVQ_TRY(chunk, read_for_travel(*source, key, index));
    leaves[index] = files::leaf_hash(index, chunk);
  }
  auto tree = MerkleTree::from_leaves(std::move(leaves));
  // The root has to be read before the tree is moved away.
  meta.root = tree.root();
  return SharedFile{std::move(tree), meta, std::move(source)};
}

IoResult<Bytes> SharedFile::read_chunk(std::uint64_t index) const {
  // This also guards the unchecked access to `leaves()` below, and the proof in
  // `chunk_with_proof`.
  if (index >= meta_.chunk_count()) return io_failure(std::errc::invalid_argument);
  TVQ_TRY(chunk, read_for_travel(*source_, meta_.key, index));
  // Other bytes under the same keystream would give away what was never shared.
  if (files::leaf_hash(index, chunk) != tree_.leaves()[index]) return io_failure(std::errc::io_error);
  return chunk;
}

IoResult<ProvenChunk> SharedFile::chunk_with_proof(std::uint64_t index) const {
  TVQ_TRY(chunk, read_chunk(index));
  return ProvenChunk{std::move(chunk), tree_.proof(index)};
}

}  // namespace tvq
