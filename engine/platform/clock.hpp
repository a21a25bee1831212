#pragma once

#include <chrono>

namespace tvq::platform {

/// The time of day, which the user or the network may set back or forth.
[[nodiscard]] std::chrono::sys_time<std::chrono::microseconds> wall_time();

/// Time since the machine started. It never goes back and keeps counting while the machine is suspended.
[[nodiscard]] std::chrono::microseconds time_since_boot();

}  // namespace tvq::platform
