#pragma once

#include "tvq/foundation/bytes.hpp"

namespace tvq {

/// A set of the chunks of one file, kept as it is sent and saved: chunk i is bit i % 8 of byte i / 8.
class ChunkBitmap {
 public:
  /// Bits that `bytes` lacks are clear; those past the last chunk are dropped.
  explicit ChunkBitmap(std::uint64_t chunk_count, ByteView bytes = {});

  /// False for an index past the end.
  [[nodiscard]] bool contains(std::uint64_t index) const {
    return index < chunk_count_ && (bytes_[index / 8] >> (index % 8) & 1) != 0;
  }

  /// Ignores an index past the end.
  void insert(std::uint64_t index);

  [[nodiscard]] std::uint64_t count() const { return count_; }
  [[nodiscard]] bool is_full() const { return count_ == chunk_count_; }
  [[nodiscard]] const Bytes& bytes() const { return bytes_; }

  friend bool operator==(const ChunkBitmap&, const ChunkBitmap&) = default;

 private:
  std::uint64_t chunk_count_;
  std::uint64_t count_ = 0;
  Bytes bytes_;
};

}  // namespace tvq
