#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "tvq/foundation/json_fwd.hpp"

// Whether this device passes a stream or a meeting on to others.
namespace tvq::ffi {

/// No line is believed to be faster.
constexpr std::uint32_t max_link_kbps = 10'000'000;

/// What the page knows about the device.
struct DeviceState {
  bool desktop = false;
  bool metered = false;
  bool unmetered_link = false;
  bool charging = false;
  /// Charge, 0 to 1.
  float battery = 1;
  std::uint32_t upload_kbps = 0;

  [[nodiscard]] static DeviceState from_params(const Json& params);

  /// A link counts as free only when it is known to be.
  [[nodiscard]] bool has_free_link() const { return unmetered_link && !metered; }
};

struct RelayChoice {
  bool relay = false;
  std::string_view reason;
};

/// `setting` is the user's wish; without one, only desktops relay.
[[nodiscard]] RelayChoice choose_relay(const DeviceState& device, std::optional<bool> setting);

}  // namespace tvq::ffi
