#pragma once

#include "tvq/content/chunk_io.hpp"
#include "tvq/content/merkle_tree.hpp"

namespace tvq {

struct ProvenChunk {
  Bytes data;
  std::vector<Hash> proof;
};

/// A file that this engine serves.
class SharedFile {
 public:
  /// Reads the file through once, holding one chunk at a time. When an earlier share is opened again with its key,
  /// the caller must compare the file id: a file that has changed may not be served under the same keystream.
  [[nodiscard]] static IoResult<SharedFile> from_file(std::unique_ptr<ChunkSource> source,
                                                      const std::optional<FileKey>& key);

  [[nodiscard]] const FileMeta& meta() const { return meta_; }
  [[nodiscard]] const MerkleTree& tree() const { return tree_; }

  /// The chunk as it travels. An error for an index past the end, and for a chunk that has changed since sharing.
  [[nodiscard]] IoResult<Bytes> read_chunk(std::uint64_t index) const;
  [[nodiscard]] IoResult<ProvenChunk> chunk_with_proof(std::uint64_t index) const;

 private:
  SharedFile(MerkleTree tree, const FileMeta& meta, std::unique_ptr<ChunkSource> source)
      : tree_(std::move(tree)), meta_(meta), source_(std::move(source)) {}

  MerkleTree tree_;
  FileMeta meta_;
  std::unique_ptr<ChunkSource> source_;
};

}  // namespace tvq
