/*
 * Loads and fills the bitmap while keeping count_ equal to the number of set bits.
 */
#include "tvq/content/chunk_bitmap.hpp"

#include <bit>

namespace tvq {

ChunkBitmap::ChunkBitmap(std::uint64_t chunk_count, ByteView bytes)
    : chunk_count_(chunk_count), bytes_((chunk_count + 7) / 8) {
  std::copy_n(bytes.begin(), std::min(bytes.size(), bytes_.size()), bytes_.begin());
  // For 10 chunks the mask is 0x03; stray bits would otherwise be counted.
  if (const auto used = chunk_count % 8; used != 0) bytes_.back() &= static_cast<std::uint8_t>((1U << used) - 1);
  for (const std::uint8_t byte : bytes_) count_ += static_cast<std::uint64_t>(std::popcount(byte));
}

void ChunkBitmap::insert(std::uint64_t index) {
  // Counting a chunk twice would make is_full true too early.
  if (index >= chunk_count_ || contains(index)) return;
  bytes_[index / 8] |= static_cast<std::uint8_t>(1U << (index % 8));
  ++count_;
}

}  // namespace tvq
