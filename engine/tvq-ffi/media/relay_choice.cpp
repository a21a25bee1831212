/*
 * Reads what the page reports about the device and decides whether it relays. Link, wish and power
 * are tested in that order, and the first that fails gives the reason.
 */
#include "tvq-ffi/media/relay_choice.hpp"

#include "tvq-ffi/params.hpp"
#include "tvq/foundation/json.hpp"

namespace tvq::ffi {
namespace {

constexpr float min_relay_battery = 0.5F;

}  // namespace

DeviceState DeviceState::from_params(const Json& params) {
  // The limit is applied in 64 bits, before narrowing: 5'000'000'000 becomes 10'000'000 and does
  // not wrap.
  const std::uint64_t upload_kbps = optional_uint(params, "uploadKbps").value_or(0);
  return {.desktop = param_flag(params, "desktop"),
          .metered = param_flag(params, "metered"),
          .unmetered_link = param_flag(params, "unmeteredLink"),
          .charging = param_flag(params, "charging"),
          .battery = static_cast<float>(json::as_f64(json::member(params, "battery")).value_or(1)),
          .upload_kbps = static_cast<std::uint32_t>(std::min<std::uint64_t>(upload_kbps, max_link_kbps))};
}

RelayChoice choose_relay(const DeviceState& device, std::optional<bool> setting) {
  if (!device.has_free_link()) return {.relay = false, .reason = "metered"};
  if (!setting.value_or(device.desktop)) return {.relay = false, .reason = "off"};
  const bool on_mains = device.desktop || device.charging;
  // A charge of exactly 0.5 passes, and so does an unreported one, which reads as 1.
  if (!on_mains && device.battery < min_relay_battery) return {.relay = false, .reason = "battery"};
  return {.relay = true, .reason = "ok"};
}

}  // namespace tvq::ffi
