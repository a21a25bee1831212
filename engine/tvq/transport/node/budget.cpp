#include "tvq/transport/node/budget.hpp"

#include <utility>

namespace tvq {
namespace {

constexpr Micros bucket_depth = 2s;
/// Packets closer together than this count as one stretch of relaying.
constexpr Micros busy_gap = 5s;

}  // namespace

bool RelayBudget::charge(Instant now, std::size_t bytes) {
  if (!charge_bytes(now, bytes)) return false;
  const Micros gap = now - std::exchange(previous_charge_, now);
  if (gap > 0s && gap < busy_gap) usage_.time += gap;
  return true;
}

bool RelayBudget::charge_bytes(Instant now, std::size_t bytes) {
  if (is_spent(now) || !take_tokens(now, bytes)) {
    count_refusal();
    return false;
  }
  usage_ = today(now);
  usage_.bytes += bytes;
  return true;
}

bool RelayBudget::is_spent(Instant now) const {
  const RelayUsage used = today(now);
  return used.bytes >= limits_.bytes_per_day || used.time >= limits_.time_per_day;
}

RelayUsage RelayBudget::today(Instant now) const {
  const std::uint64_t day = unix_micros(now) / to_micros(24h);
  return day == usage_.day ? usage_ : RelayUsage{day};
}

void RelayBudget::count_relayed(std::size_t bytes) {
  ++stats_.packets;
  stats_.bytes += bytes;
}

bool RelayBudget::take_tokens(Instant now, std::size_t bytes) {
  if (limits_.bytes_per_second == 0) return true;
  const auto earned_in = [&](Micros time) { return to_micros(time) * limits_.bytes_per_second / to_micros(1s); };
  const Micros elapsed = std::min(now - std::exchange(tokens_counted_, now), bucket_depth);
  tokens_ = std::min(tokens_ + earned_in(elapsed), earned_in(bucket_depth));
  if (tokens_ < bytes) return false;
  tokens_ -= bytes;
  return true;
}

}  // namespace tvq
