#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

namespace tvq {

using namespace std::chrono_literals;

/// A length of time.
using Micros = std::chrono::microseconds;

/// A moment on the engine's clock, which counts from 1970. Protocol code is told the time; it never asks.
using Instant = std::chrono::sys_time<Micros>;

/// When something next needs attention, if ever.
using Deadline = std::optional<Instant>;

[[nodiscard]] constexpr Deadline earliest(Deadline only) { return only; }

template <class... More>
[[nodiscard]] constexpr Deadline earliest(Deadline a, Deadline b, const More&... more) {
  return earliest(!a || (b && *b < *a) ? b : a, more...);
}

/// Numbers from outside are capped here (some 70,000 years), so that sums and differences of them cannot overflow.
constexpr std::uint64_t max_micros = std::uint64_t{1} << 61;

[[nodiscard]] constexpr Micros from_micros(std::uint64_t count) { return Micros{std::min(count, max_micros)}; }

[[nodiscard]] constexpr Micros from_millis(std::uint64_t count) {
  return from_micros(std::min(count, max_micros / 1000) * 1000);
}

[[nodiscard]] constexpr Micros from_seconds(std::uint64_t count) {
  return from_millis(std::min(count, max_micros / 1000) * 1000);
}

/// Negative lengths count as zero.
[[nodiscard]] constexpr std::uint64_t to_micros(Micros length) {
  return static_cast<std::uint64_t>(std::max(length, Micros::zero()).count());
}

[[nodiscard]] constexpr std::uint64_t to_millis(Micros length) { return to_micros(length) / 1000; }
[[nodiscard]] constexpr std::uint64_t to_seconds(Micros length) { return to_millis(length) / 1000; }

[[nodiscard]] constexpr Instant instant_from_micros(std::uint64_t count) { return Instant{from_micros(count)}; }
[[nodiscard]] constexpr std::uint64_t unix_micros(Instant moment) { return to_micros(moment.time_since_epoch()); }
[[nodiscard]] constexpr std::uint64_t unix_millis(Instant moment) { return to_millis(moment.time_since_epoch()); }

/// A time as signed records carry it. It keeps any value that a peer wrote, so that signatures still verify.
struct UnixSeconds {
  std::uint64_t value = 0;

  [[nodiscard]] constexpr Instant instant() const { return Instant{from_seconds(value)}; }

  friend constexpr auto operator<=>(UnixSeconds, UnixSeconds) = default;

  /// Saturates.
  friend constexpr UnixSeconds operator+(UnixSeconds time, Micros later) {
    return {time.value + std::min(to_seconds(later), UINT64_MAX - time.value)};
  }

  /// Saturates.
  friend constexpr UnixSeconds operator-(UnixSeconds time, Micros earlier) {
    return {time.value - std::min(to_seconds(earlier), time.value)};
  }
};

[[nodiscard]] constexpr UnixSeconds unix_seconds(Instant moment) { return {to_seconds(moment.time_since_epoch())}; }

}  // namespace tvq
