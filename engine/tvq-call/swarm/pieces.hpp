#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "tvq-call/swarm/neighbour.hpp"
#include "tvq-call/swarm/wire.hpp"

namespace tvq::call {

/// The encoded piece messages of a segment; an empty segment has one.
[[nodiscard]] std::vector<Bytes> split_into_pieces(const Segment& segment);

/// Joins pieces into segments. Each sender's pieces are kept apart, so that a forger can be named, and each sender
/// has a share of the room, so that one cannot crowd out the others.
class PieceAssembler {
 public:
  static constexpr std::size_t max_entries = 64;
  /// Pieces of one segment follow one another down an ordered stream, so a sender has few segments under way.
  static constexpr std::size_t max_entries_per_sender = 8;
  static constexpr Millis max_age{5000};

  /// The segment, not yet verified, once this piece completes it. A piece is dropped unless it is cut as
  /// `split_into_pieces` would cut a segment of its stated length, so no entry ever holds more than that length,
  /// and an entry holds only the pieces that came.
  [[nodiscard]] std::optional<Segment> add_piece(PeerIndex sender, Millis now, const SwarmPiece& piece);

  void evict_stale(Millis now);

  [[nodiscard]] std::size_t buffered_bytes() const;

 private:
  struct Assembly {
    SegmentHeader header;
    std::uint32_t total = 0;
    Millis started{};
    /// By index.
    std::map<std::uint16_t, Bytes> pieces;
    std::size_t bytes = 0;
  };
  using Key = std::pair<PeerIndex, SegmentId>;

  /// Makes room for one more entry of `sender`.
  void make_room(PeerIndex sender, Millis now);

  std::map<Key, Assembly> entries_;
};

// Layers pass between the page and the engine in chunks of one datagram each: seq (4), layer (1), flags (1), bytes.

inline constexpr std::size_t max_chunk_bytes = 1200;

/// The chunks of a played layer; an empty layer has one.
[[nodiscard]] std::vector<Bytes> view_chunks(SegmentId id, ByteView layer);

/// Joins the chunks that the seed's page writes.
class ChunkAssembler {
 public:
  struct Finished {
    SegmentId id;
    Bytes layer;
  };

  /// The layer, once this is its last chunk. Anything that is not a chunk is ignored, and so is all of a layer
  /// that outgrows a segment.
  [[nodiscard]] std::optional<Finished> add_chunk(ByteView datagram);

 private:
  struct Partial {
    Bytes bytes;
    bool too_long = false;
  };

  std::map<SegmentId, Partial> partial_;
};

}  // namespace tvq::call
