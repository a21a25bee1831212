#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "tvq-call/swarm/keys.hpp"
#include "tvq-call/swarm/segment.hpp"

namespace tvq::call {

/// The first byte of every swarm message.
inline constexpr std::uint8_t swarm_version = 10;
inline constexpr std::size_t max_piece_bytes = 16'384;
/// The longest time that a message can state.
inline constexpr Millis max_wire_wait{65'535};

/// What the sender holds of the newest segments.
struct SwarmHave {
  static constexpr std::size_t max_entries = 32;

  struct Entry {
    SegmentSeq seq = 0;
    LayerMask layers = 0;

    bool operator==(const Entry&) const = default;
  };

  std::vector<Entry> entries;
  /// Until the sender's upload backlog clears.
  Millis busy{};

  bool operator==(const SwarmHave&) const = default;
};

struct SwarmWant {
  SegmentId id;

  bool operator==(const SwarmWant&) const = default;
};

enum class RefuseReason : std::uint8_t { Busy = 0, Metered = 1, NotHeld = 2 };

struct SwarmRefuse {
  SegmentId id;
  RefuseReason reason = RefuseReason::Busy;
  /// How long to leave the sender alone.
  Millis wait{};

  bool operator==(const SwarmRefuse&) const = default;
};

/// A slice of a sealed segment.
struct SwarmPiece {
  SegmentHeader header;
  std::uint16_t index = 0;
  std::uint16_t count = 0;
  /// The length of the whole segment.
  std::uint32_t total = 0;
  /// Borrowed from the segment or from the decoded message.
  ByteView payload;
};

using SwarmMessage = std::variant<SwarmHave, SwarmWant, SwarmRefuse, SwarmPiece, KeyFrame>;

namespace swarmwire {

/// Have-list entries and times beyond the format's limits are cut off.
[[nodiscard]] Bytes encode(const SwarmMessage& message);
[[nodiscard]] std::optional<SwarmMessage> decode(ByteView message);

}  // namespace swarmwire
}  // namespace tvq::call
