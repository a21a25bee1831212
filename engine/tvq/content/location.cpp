/*
 * Rounds positions and decides whether a live position share may begin or move. `start` and
 * `update` both pass the incoming place through `round_location`, so what they store is already
 * rounded, and a place off the Earth turns the whole request down instead of being clamped.
 */
#include "tvq/content/location.hpp"

#include <cmath>

#include "tvq/foundation/result.hpp"

namespace tvq {
namespace {

constexpr std::array<std::uint64_t, 3> share_durations_s{900, 3600, 28'800};
constexpr std::uint64_t max_clock_lead_ms = 300'000;

constexpr double steps_per_degree = 100'000;
constexpr double best_accuracy_m = 1;
constexpr double worst_accuracy_m = 10'000;
constexpr double unknown_accuracy_m = 100;

// 51.123456 becomes 5112345.6 steps, rounds to 5112346 and comes back as 51.12346.
double round_degrees(double degrees) { return std::round(degrees * steps_per_degree) / steps_per_degree; }

}  // namespace

std::optional<Location> rich::round_location(const Location& location) {
  // A NaN fails these comparisons, so it is refused here together with the infinities.
  const bool on_earth = std::abs(location.latitude) <= 90 && std::abs(location.longitude) <= 180;
  if (!on_earth) return std::nullopt;
  // Clamping alone would let a NaN through and turn an infinity into 10,000 metres or 1.
  const double accuracy = std::isfinite(location.accuracy_m) ? location.accuracy_m : unknown_accuracy_m;
  return Location{round_degrees(location.latitude), round_degrees(location.longitude),
                  std::round(std::clamp(accuracy, best_accuracy_m, worst_accuracy_m))};
}

std::optional<LocationShare> LocationShare::start(const IdentityKey& owner, std::uint64_t sent_ms,
                                                  std::uint64_t duration_s, std::uint64_t now_ms,
                                                  const Location& location) {
  if (std::ranges::find(share_durations_s, duration_s) == share_durations_s.end()) return std::nullopt;
  if (sent_ms > now_ms + max_clock_lead_ms) return std::nullopt;
  TVQ_TRY(rounded, rich::round_location(location));
  return LocationShare{.owner = owner, .until_ms = sent_ms + duration_s * 1000, .location = rounded};
}

bool LocationShare::update(const IdentityKey& author, std::uint64_t new_sequence, std::uint64_t sent_ms,
                           const Location& moved_to) {
  // The update's own sending time counts, not its arrival, so one that was sent before the end is
  // still taken when it comes late.
  if (author != owner || new_sequence <= sequence || !runs_at(sent_ms)) return false;
  // Nothing is stored before the place has passed, so a refused update does not use up its
  // sequence number.
  TVQ_TRY_OR(rounded, false, rich::round_location(moved_to));
  sequence = new_sequence;
  location = rounded;
  return true;
}

}  // namespace tvq
