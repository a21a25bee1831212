/*
 * Sorts chunks into buckets by their number of holders, then flattens these into chunks_ and its
 * inverse, ranks_.
 */
#include "tvq/content/chunk_order.hpp"

namespace tvq {

ChunkOrder::ChunkOrder(std::uint64_t chunk_count, std::span<const ChunkBitmap* const> holdings)
    : ranks_(chunk_count, UINT32_MAX) {
  // Sorted by counting. The leading chunks take the place of those with no holder.
  std::vector<std::vector<std::uint32_t>> by_holders(holdings.size() + 1);
  for (std::uint32_t chunk = 0; chunk < chunk_count; ++chunk) {
    const auto holds = [chunk](const ChunkBitmap* have) { return have == nullptr || have->contains(chunk); };
    if (chunk < leading_chunks) {
      by_holders.front().push_back(chunk);
    } else if (const auto holders = std::ranges::count_if(holdings, holds); holders > 0) {
      // Of three sources, one holder means bucket 1 and three mean bucket 3, so the rarer chunk
      // comes first; equals keep file order.
      by_holders[static_cast<std::size_t>(holders)].push_back(chunk);
    }
  }
  for (const auto& equally_rare : by_holders) {
    for (const std::uint32_t chunk : equally_rare) {
      // Taken before the push, the size is the chunk's own position.
      ranks_[chunk] = static_cast<std::uint32_t>(chunks_.size());
      chunks_.push_back(chunk);
    }
  }
}

}  // namespace tvq
