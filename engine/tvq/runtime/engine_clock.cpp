/*
 * Moves the engine's time on by steady-clock steps, under a lock for the shared clock.
 */
#include "tvq/runtime/engine_clock.hpp"

#include <mutex>
#include <utility>

#include "platform/clock.hpp"

namespace tvq {

Instant EngineClock::advance(Micros steady, Instant wall) {
  const std::optional<Micros> before = std::exchange(last_steady_, steady);
  if (!before) return now_ = wall;

  const Micros step = std::max(steady - *before, Micros::zero());
  now_ += step;
  // With the wall clock an hour ahead, a step of 10 s moves the time by 20 s.
  if (wall > now_ + tolerated_lag) now_ += std::min(wall - now_, step);
  return now_;
}

Instant udp::now_micros() {
  static constinit std::mutex mutex;
  static constinit EngineClock clock;
  const std::lock_guard lock{mutex};
  return clock.advance(platform::time_since_boot(), platform::wall_time());
}

}  // namespace tvq
