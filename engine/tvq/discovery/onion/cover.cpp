/*
 * Decides what goes out at each step: the real messages waiting, plus a random number of cover
 * packets from a rate set by mode and power. The time since the previous step sets how many are
 * owed.
 */
#include "tvq/discovery/onion/cover.hpp"

#include <utility>

namespace tvq {
namespace {

using Hours = std::chrono::duration<double, std::chrono::hours::period>;

// In the order of the values of `OnionMode`, since both conversions go by index: "seimbang" is 1.
constexpr std::array<std::string_view, 3> mode_words{"off", "seimbang", "maksimal"};

struct Rates {
  double packets_per_hour;
  std::uint32_t most_per_step;
  /// Besides the periodic ones.
  double steps_per_hour;
};

// By `OnionPower`.
constexpr std::array<Rates, 3> balanced{{{360, 16, 0}, {0, 4, 0}, {60, 4, 0}}};
constexpr std::array<Rates, 3> maximal{{{1800, 64, 360}, {60, 16, 6}, {240, 16, 30}}};

}  // namespace

std::optional<OnionMode> parse_onion_mode(std::string_view word) {
  const auto found = std::ranges::find(mode_words, word);
  if (found == mode_words.end()) return std::nullopt;
  return static_cast<OnionMode>(found - mode_words.begin());
}

std::string_view to_word(OnionMode mode) { return mode_words[std::to_underlying(mode)]; }

std::vector<CoverKind> CoverSchedule::step(Instant now, OnionPower power, RandomSource& random) {
  std::vector<CoverKind> kinds(std::exchange(pending_, 0), CoverKind::Real);
  const Hours elapsed = now - std::exchange(last_step_, now);
  next_random_.reset();
  if (mode_ == OnionMode::Off) return kinds.empty() ? std::vector{CoverKind::Nothing} : kinds;

  const Rates& rates = (mode_ == OnionMode::Maximal ? maximal : balanced)[std::to_underlying(power)];
  // At 360 an hour, 10 s owe one packet on average; a clock that went back owes none.
  const std::uint32_t owed = random.poisson(rates.packets_per_hour * std::max(elapsed.count(), 0.0));
  // With no message waiting, at least one cover packet goes out. What exceeds the limit is not
  // carried over: 40 owed under a limit of 16 become 16.
  for (auto left = std::clamp(owed, kinds.empty() ? 1U : 0U, rates.most_per_step); left > 0; --left) {
    kinds.push_back(random.next_u64() % 2 == 0 ? CoverKind::Loop : CoverKind::Drop);
  }
  if (rates.steps_per_hour > 0) {
    // A rate of 360 steps an hour gives a mean wait of 10 s.
    next_random_ = now + std::chrono::ceil<Micros>(Hours{random.exponential(1 / rates.steps_per_hour)});
  }
  return kinds;
}

std::vector<CoverKind> CoverSchedule::poll_due(Instant now, OnionPower power, RandomSource& random) {
  return now < next_deadline() ? std::vector<CoverKind>{} : step(now, power, random);
}

}  // namespace tvq
