#pragma once

#include <chrono>

#include "tvq/foundation/time.hpp"

namespace tvq::ffi {

/// The time of the media tasks' timers. Unlike the engine's time it never hurries after the time of day jumps ahead,
/// so that silence limits and segment times keep their length. Only differences between readings mean anything.
[[nodiscard]] inline Instant media_now() {
  return Instant{std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now().time_since_epoch())};
}

}  // namespace tvq::ffi
