#include "tvq/transport/node/psk_table.hpp"

namespace tvq {
namespace {

constexpr Micros single_use_grace = 5min;
constexpr Micros limited_grace = 24h;
constexpr std::uint32_t limited_per_minute = 60;

}  // namespace

std::optional<RefusalCode> admit_initiation(PskEntry& entry, Instant now) {
  if (entry.status == PskStatus::SingleUse) {
    if (entry.used) return RefusalCode::Used;
    if (unix_seconds(now) >= entry.time + single_use_grace) return RefusalCode::Expired;
  } else if (entry.status == PskStatus::Limited) {
    if (unix_seconds(now) >= entry.time + limited_grace) return RefusalCode::Expired;
    const std::int64_t minute = now.time_since_epoch() / 1min;
    if (std::exchange(entry.minute, minute) != minute) entry.count = 0;
    if (entry.count >= limited_per_minute) return RefusalCode::Rate;
    ++entry.count;
  }
  return std::nullopt;
}

}  // namespace tvq
