/*
 * Cuts byte strings into slices and joins them again on two paths: sealed segments travel between
 * peers as pieces, and layers travel to and from the page as datagram chunks. `Cut` holds the
 * arithmetic for both, and also checks arriving pieces, so that both ends agree on the length of
 * each slice. Pieces carry an index and may arrive in any order; chunks carry none and are joined
 * as they come.
 */
#include "tvq-call/swarm/pieces.hpp"

#include <algorithm>

#include "tvq/foundation/wire.hpp"

namespace tvq::call {
namespace {

constexpr std::uint8_t last_chunk = 0x01;
/// A layer whose last chunk was lost is given up once the stream is this many segments further on.
constexpr SegmentSeq partial_lifetime = 8;

/// How `total` bytes are cut into slices of `size`.
struct Cut {
  std::size_t total;
  std::size_t size;

  // With slices of 1200, 2500 bytes make three: 1200, 1200 and 100. The floor of one gives empty
  // input a single empty slice.
  [[nodiscard]] std::size_t count() const { return std::max<std::size_t>((total + size - 1) / size, 1); }
  // `index` must be below `count()`, or the unsigned subtraction wraps.
  [[nodiscard]] std::size_t length(std::size_t index) const { return std::min(size, total - (index * size)); }

  template <class Byte>
  [[nodiscard]] std::span<Byte> slice(std::span<Byte> whole, std::size_t index) const {
    return whole.subspan(index * size, length(index));
  }
};

}  // namespace

std::vector<Bytes> split_into_pieces(const Segment& segment) {
  const Cut cut{segment.sealed.size(), max_piece_bytes};
  SwarmPiece piece{.header = segment.header,
                   .count = static_cast<std::uint16_t>(cut.count()),
                   .total = static_cast<std::uint32_t>(cut.total)};
  std::vector<Bytes> messages;
  for (; piece.index < piece.count; ++piece.index) {
    piece.payload = cut.slice(ByteView{segment.sealed}, piece.index);
    messages.push_back(swarmwire::encode(piece));
  }
  return messages;
}

std::optional<Segment> PieceAssembler::add_piece(PeerIndex sender, Millis now, const SwarmPiece& piece) {
  const Cut cut{piece.total, max_piece_bytes};
  // The order of the tests matters: `length` may be called only once the index is known to be
  // below the count.
  if (piece.total > max_segment_bytes || piece.count != cut.count() || piece.index >= piece.count ||
      piece.payload.size() != cut.length(piece.index)) {
    return std::nullopt;
  }

  const Key key{sender, piece.header.id};
  auto entry = entries_.find(key);
  // A piece whose header or total differs from the sender's earlier ones for the same id starts
  // the assembly over, so that one entry never mixes two versions of a segment.
  if (entry == entries_.end() || entry->second.header != piece.header || entry->second.total != piece.total) {
    entries_.erase(key);
    make_room(sender, now);
    entry = entries_.emplace(key, Assembly{.header = piece.header, .total = piece.total, .started = now}).first;
  }

  Assembly& assembly = entry->second;
  // A repeated index keeps the first bytes and adds nothing, so the size reaches `count` only when
  // every index is present.
  if (!assembly.pieces.try_emplace(piece.index, piece.payload.begin(), piece.payload.end()).second) return std::nullopt;
  assembly.bytes += piece.payload.size();
  if (assembly.pieces.size() < piece.count) return std::nullopt;

  Assembly whole = std::move(entries_.extract(entry).mapped());
  Segment segment{.header = whole.header};
  segment.sealed.reserve(whole.total);
  for (const auto& [index, bytes] : whole.pieces) append(segment.sealed, bytes);
  return segment;
}

void PieceAssembler::make_room(PeerIndex sender, Millis now) {
  if (entries_.size() >= max_entries) evict_stale(now);
  // The sender's own oldest entry goes first; with the table full, the oldest of the sender with most entries.
  std::map<PeerIndex, std::size_t> counts;
  for (const auto& [key, assembly] : entries_) ++counts[key.first];
  std::optional<PeerIndex> crowded;
  if (counts[sender] >= max_entries_per_sender) {
    crowded = sender;
  } else if (entries_.size() >= max_entries) {
    // On a tie the lowest peer index is chosen.
    crowded = std::ranges::max_element(counts, {}, &decltype(counts)::value_type::second)->first;
  }
  if (!crowded) return;
  auto oldest = entries_.end();
  // `{}` stands for segment 0, layer 0, the lowest key a peer can have, so the walk meets all of
  // its entries.
  for (auto entry = entries_.lower_bound({*crowded, {}}); entry != entries_.end() && entry->first.first == *crowded;
       ++entry) {
    if (oldest == entries_.end() || entry->second.started < oldest->second.started) oldest = entry;
  }
  if (oldest != entries_.end()) entries_.erase(oldest);
}

void PieceAssembler::evict_stale(Millis now) {
  std::erase_if(entries_, [now](const auto& entry) { return now - entry.second.started >= max_age; });
}

std::size_t PieceAssembler::buffered_bytes() const {
  std::size_t bytes = 0;
  for (const auto& [key, assembly] : entries_) bytes += assembly.bytes;
  return bytes;
}

std::vector<Bytes> view_chunks(SegmentId id, ByteView layer) {
  const Cut cut{layer.size(), max_chunk_bytes};
  std::vector<Bytes> chunks;
  chunks.reserve(cut.count());
  for (std::size_t i = 0; i < cut.count(); ++i) {
    const std::array<std::uint8_t, 2> layer_and_flags{id.layer, i + 1 == cut.count() ? last_chunk : std::uint8_t{0}};
    // Only the low 32 bits of the sequence number travel, which is the width that `add_chunk`
    // reads back.
    chunks.push_back(concat(big_endian(static_cast<std::uint32_t>(id.seq)), layer_and_flags, cut.slice(layer, i)));
  }
  return chunks;
}

std::optional<ChunkAssembler::Finished> ChunkAssembler::add_chunk(ByteView datagram) {
  WireReader in{datagram};
  TVQ_TRY(seq, in.u32());
  TVQ_TRY(layer, in.u8());
  TVQ_TRY(flags, in.u8());
  if (layer >= layer_count) return std::nullopt;
  // The guard keeps the subtraction from wrapping: a chunk of segment 20 drops partial layers
  // below 12, and one of segment 8 or lower drops nothing.
  if (seq > partial_lifetime) partial_.erase(partial_.begin(), partial_.lower_bound({seq - partial_lifetime, 0}));

  const SegmentId id{seq, layer};
  Partial& partial = partial_[id];
  // The mark replaces the bytes gathered so far and stays until the last chunk, so the rest of the
  // layer is swallowed instead of being taken for the start of a new one.
  if (partial.bytes.size() + in.remaining() > max_segment_bytes) partial = {.too_long = true};
  if (!partial.too_long) append(partial.bytes, in.rest());
  if ((flags & last_chunk) == 0) return std::nullopt;

  Partial whole = std::move(partial_.extract(id).mapped());
  if (whole.too_long) return std::nullopt;
  return Finished{id, std::move(whole.bytes)};
}

}  // namespace tvq::call
