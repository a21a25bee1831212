#pragma once

#include <array>
#include <cstdint>

#include "tvq-call/millis.hpp"
#include "tvq-call/swarm/segment.hpp"

namespace tvq::call {

/// A peer's place in its swarm member's peer table.
using PeerIndex = std::uint32_t;

/// Which layers of the last 32 segments a neighbour holds.
class Holdings {
 public:
  static constexpr SegmentSeq span = 32;

  /// Segments below `base` are of no interest.
  explicit Holdings(SegmentSeq base) : base_(base) {}

  /// A segment beyond the window slides it forward.
  void mark(SegmentId id) {
    if (id.seq >= base_ + span) {
      const SegmentSeq shift = id.seq - (span - 1) - base_;
      for (std::uint32_t& mask : masks_) mask = shift < span ? mask >> shift : 0;
      base_ += shift;
    }
    if (id.seq >= base_) masks_.at(id.layer) |= 1U << (id.seq - base_);
  }

  [[nodiscard]] bool holds(SegmentId id) const {
    return id.seq >= base_ && id.seq - base_ < span && ((masks_.at(id.layer) >> (id.seq - base_)) & 1U) != 0;
  }

 private:
  SegmentSeq base_;
  std::array<std::uint32_t, layer_count> masks_{};  // bit k is segment base_ + k
};

/// What the page tells us about a neighbour.
struct NeighbourTraits {
  Millis rtt{100};
  /// It may be asked for segments. A seed always may.
  bool relays = false;
  bool seed = false;
};

struct Neighbour {
  PeerIndex index = 0;
  NeighbourTraits traits;
  Holdings holdings;
  /// Until when it is busy, or asked to be left alone, on the swarm clock.
  Millis busy_until{};
  /// Segments from it that failed verification.
  std::uint8_t bad = 0;
};

}  // namespace tvq::call
