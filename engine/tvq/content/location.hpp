#pragma once

#include "tvq/foundation/ids.hpp"

namespace tvq {

struct Location {
  double latitude = 0;
  double longitude = 0;
  double accuracy_m = 0;

  friend bool operator==(const Location&, const Location&) = default;
};

namespace rich {

/// Five decimal places, and a whole accuracy of 1 to 10,000 metres. Nothing for a place that is not on Earth.
[[nodiscard]] std::optional<Location> round_location(const Location& location);

}  // namespace rich

/// A position that its owner keeps up to date for a while. Times are Unix milliseconds.
struct LocationShare {
  IdentityKey owner;
  std::uint64_t until_ms = 0;
  /// Of the last update taken; 0 before the first.
  std::uint64_t sequence = 0;
  Location location;
  bool stopped = false;

  /// Nothing unless the share lasts 15 minutes, 1 hour or 8 hours and was sent at most 5 minutes ahead of `now_ms`.
  [[nodiscard]] static std::optional<LocationShare> start(const IdentityKey& owner, std::uint64_t sent_ms,
                                                          std::uint64_t duration_s, std::uint64_t now_ms,
                                                          const Location& location);

  /// Taken only from the owner, with a higher sequence number, while the share runs.
  bool update(const IdentityKey& author, std::uint64_t new_sequence, std::uint64_t sent_ms, const Location& moved_to);

  [[nodiscard]] bool runs_at(std::uint64_t time_ms) const { return !stopped && time_ms < until_ms; }
};

}  // namespace tvq
