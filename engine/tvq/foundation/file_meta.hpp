#pragma once

#include "tvq/foundation/ids.hpp"
#include "tvq/foundation/wire.hpp"

namespace tvq {

/// Encrypts the chunks of one shared file.
using FileKey = Secret<32>;

namespace files {

constexpr std::uint32_t chunk_size = 65'536;
constexpr std::uint64_t max_size = std::uint64_t{1} << 36;

/// An empty file has one empty chunk.
[[nodiscard]] constexpr std::uint64_t chunk_count(std::uint64_t size) {
  return size == 0 ? 1 : (size - 1) / chunk_size + 1;
}

/// Zero for an index past the end.
[[nodiscard]] constexpr std::size_t chunk_length(std::uint64_t size, std::uint64_t index) {
  return index < chunk_count(size) ? std::min<std::uint64_t>(chunk_size, size - index * chunk_size) : 0;
}

}  // namespace files

/// A file's manifest: all that is needed to fetch it from anyone and to check what arrives.
struct FileMeta {
  std::uint64_t size = 0;
  /// The root of the Merkle tree over the chunks as they travel.
  Hash root;
  std::optional<FileKey> key;

  [[nodiscard]] FileId file_id() const;
  [[nodiscard]] std::uint64_t chunk_count() const { return files::chunk_count(size); }

  void encode(WireWriter& out) const;
  [[nodiscard]] static Decoded<FileMeta> decode(WireReader& in);

  friend bool operator==(const FileMeta&, const FileMeta&) = default;
};

}  // namespace tvq
