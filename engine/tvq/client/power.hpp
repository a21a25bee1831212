#pragma once

#include <array>
#include <utility>

#include "tvq/foundation/time.hpp"

namespace tvq {

/// How much the device wants to rest. Periodic work slows down as it rises.
enum class DutyLevel : std::uint8_t { Foreground = 0, Background = 1, ScreenOff = 2, Saving = 3 };

/// One interval for each duty level.
using DutyIntervals = std::array<Micros, 4>;

/// What the host last said about the device. Nothing of it is stored.
struct PowerState {
  bool known = false;
  bool charging = false;
  bool unmetered = false;
  bool saver = false;
  bool screen_off = false;
  bool battery_low = false;
  bool foreground = false;

  [[nodiscard]] DutyLevel duty_level() const {
    if (battery_low || saver) return DutyLevel::Saving;
    if (screen_off) return DutyLevel::ScreenOff;
    return foreground ? DutyLevel::Foreground : DutyLevel::Background;
  }

  [[nodiscard]] Micros pick(const DutyIntervals& intervals) const {
    return intervals[std::to_underlying(duty_level())];
  }

  /// Whether the host has said that the device can afford to work for others.
  [[nodiscard]] bool may_serve() const { return charging && unmetered && !saver && !battery_low; }

  /// As `may_serve`, giving a host that has said nothing the benefit of the doubt.
  [[nodiscard]] bool power_ok() const { return !known || may_serve(); }
};

}  // namespace tvq
