#pragma once

#include <optional>
#include <set>

#include "tvq/content/chunk_bitmap.hpp"

namespace tvq {

/// The order in which a download asks for chunks: the start of the file, which a preview needs, then the rarest.
class ChunkOrder {
 public:
  static constexpr std::uint32_t leading_chunks = 16;

  /// One walk through the order. It passes each chunk once, and again only when that chunk is put back, so the cost of
  /// finding the next one does not grow with the file.
  struct Cursor {
    std::uint32_t next = 0;
    std::set<std::uint32_t> put_back;
  };

  /// `holdings` has an element for each source: null when it is taken to hold every chunk. Chunks that nobody holds
  /// are left out, but for the leading ones.
  ChunkOrder(std::uint64_t chunk_count, std::span<const ChunkBitmap* const> holdings);

  /// Moves the cursor up to the first chunk that is `eligible`, but not past it.
  template <class Predicate>
  [[nodiscard]] std::optional<std::uint64_t> seek(Cursor& cursor, Predicate eligible) const {
    for (auto& ranks = cursor.put_back; !ranks.empty(); ranks.erase(ranks.begin())) {
      if (const std::uint32_t chunk = chunks_[*ranks.begin()]; eligible(chunk)) return chunk;
    }
    for (; cursor.next < chunks_.size(); ++cursor.next) {
      if (eligible(chunks_[cursor.next])) return chunks_[cursor.next];
    }
    return std::nullopt;
  }

  void put_back(Cursor& cursor, std::uint64_t chunk) const {
    if (ranks_[chunk] < cursor.next) cursor.put_back.insert(ranks_[chunk]);
  }

 private:
  std::vector<std::uint32_t> chunks_;
  /// Where each chunk stands in `chunks_`; past its end for those left out.
  std::vector<std::uint32_t> ranks_;
};

}  // namespace tvq
