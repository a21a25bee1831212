#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tvq-call/millis.hpp"
#include "tvq-call/swarm/tiers.hpp"
#include "tvq/foundation/call_identity.hpp"

namespace tvq::call {

/// The seed numbers its segments from 0, one a second. Messages carry 32 bits; the rest is room to count on.
using SegmentSeq = std::uint64_t;

inline constexpr Millis segment_length{1000};
inline constexpr std::size_t max_segment_bytes = std::size_t{1} << 20;

/// When a segment is published, on the swarm clock.
[[nodiscard]] constexpr Millis publish_time(SegmentSeq seq) { return segment_length * static_cast<Millis::rep>(seq); }

/// One layer of one second of the stream.
struct SegmentId {
  SegmentSeq seq = 0;
  Layer layer = 0;

  auto operator<=>(const SegmentId&) const = default;
};

/// The host's proof of a segment. It lets a viewer take segments from strangers, who can only withhold them.
struct SegmentHeader {
  SegmentId id;
  /// SHA-256 of the sealed bytes.
  Hash hash;
  Signature signature;

  bool operator==(const SegmentHeader&) const = default;
};

struct Segment {
  SegmentHeader header;
  /// One SFrame frame.
  Bytes sealed;

  bool operator==(const Segment&) const = default;
};

[[nodiscard]] Bytes segment_signed_bytes(std::string_view meeting_id, SegmentId id, const Hash& hash);
[[nodiscard]] Segment sign_segment(const CallIdentity& host, std::string_view meeting_id, SegmentId id, Bytes sealed);
[[nodiscard]] bool verify_segment(const IdentityKey& host_key, std::string_view meeting_id, const Segment& segment);

}  // namespace tvq::call
