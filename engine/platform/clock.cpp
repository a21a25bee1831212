/*
 * Reads two system clocks through one helper that cuts nanoseconds down to whole microseconds.
 */
#include "platform/clock.hpp"

#include <algorithm>
#include <ctime>

namespace tvq::platform {
namespace {

std::chrono::microseconds read_clock(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return std::chrono::seconds{now.tv_sec} + std::chrono::microseconds{now.tv_nsec / 1000};
}

}  // namespace

std::chrono::sys_time<std::chrono::microseconds> wall_time() {
  // A clock set to before 1970 reads as 1970, so callers never see a negative time.
  return std::chrono::sys_time<std::chrono::microseconds>{
      std::max(read_clock(CLOCK_REALTIME), std::chrono::microseconds::zero())};
}

std::chrono::microseconds time_since_boot() { return read_clock(CLOCK_BOOTTIME); }

}  // namespace tvq::platform
