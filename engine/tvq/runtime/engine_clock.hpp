#pragma once

#include "tvq/foundation/time.hpp"

namespace tvq {

/// The time of day at the first reading, carried on by a steady clock, so that it never goes back. It ignores a wall
/// clock that is set back, and follows one that jumps far ahead at no more than double speed: timers are hurried, but
/// do not all fire at once.
class EngineClock {
 public:
  /// How far the wall clock may be ahead before it is followed.
  static constexpr Micros tolerated_lag = 600s;

  /// `steady` is the reading of a clock that never goes back.
  [[nodiscard]] Instant advance(Micros steady, Instant wall);

 private:
  std::optional<Micros> last_steady_;
  Instant now_;
};

namespace udp {

/// The engine's time, one clock for the whole process. Any thread may ask.
[[nodiscard]] Instant now_micros();

}  // namespace udp
}  // namespace tvq
