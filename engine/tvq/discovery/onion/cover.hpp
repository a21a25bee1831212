#pragma once

#include "tvq/foundation/random.hpp"
#include "tvq/foundation/time.hpp"

namespace tvq {

/// `Maximal` also has relays hold packets back, and sends cover at times of its own.
enum class OnionMode : std::uint8_t { Off = 0, Balanced = 1, Maximal = 2 };

/// "off", "seimbang" or "maksimal".
[[nodiscard]] std::optional<OnionMode> parse_onion_mode(std::string_view word);
[[nodiscard]] std::string_view to_word(OnionMode mode);

/// What the device can afford to spend on cover, and on others.
enum class OnionPower : std::uint8_t { MayServe = 0, Saver = 1, Ordinary = 2 };

/// What fills one place in the schedule.
enum class CoverKind : std::uint8_t {
  Real = 0,
  Loop = 1,  ///< A packet that comes back to us.
  Drop = 2,  ///< A packet that ends at a relay.
  Nothing = 3,
};

/// Says when, and how many, packets are to be sent that carry nothing, so that those that do carry something do not
/// stand out.
class CoverSchedule {
 public:
  static constexpr Micros default_period = 240s;

  CoverSchedule(OnionMode mode, Instant now) : mode_(mode), last_step_(now) {}

  [[nodiscard]] OnionMode mode() const { return mode_; }

  /// The next step counts it in place of cover.
  void note_real_send() { ++pending_; }
  /// The longest time between two steps.
  void set_period(Micros period) { period_ = period; }

  /// What is owed for the time since the last step; never empty.
  [[nodiscard]] std::vector<CoverKind> step(Instant now, OnionPower power, RandomSource& random);
  /// A step, if one is due.
  [[nodiscard]] std::vector<CoverKind> poll_due(Instant now, OnionPower power, RandomSource& random);
  [[nodiscard]] Instant next_deadline() const { return *earliest(last_step_ + period_, next_random_); }

 private:
  OnionMode mode_;
  Instant last_step_;
  Micros period_ = default_period;
  Deadline next_random_;
  std::uint32_t pending_ = 0;
};

}  // namespace tvq
