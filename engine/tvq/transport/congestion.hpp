#pragma once

#include <deque>

#include "tvq/foundation/time.hpp"

namespace tvq {

/// Smooths round-trip samples as RFC 9002 does.
class RttEstimator {
 public:
  /// The longest that a receiver holds an acknowledgement back.
  static constexpr Micros max_ack_delay = 5ms;

  void update(Micros latest, Micros ack_delay);

  [[nodiscard]] Micros smoothed() const { return smoothed_; }
  [[nodiscard]] Micros variation() const { return variation_; }

 private:
  Micros smoothed_ = 100ms;
  Micros variation_ = 50ms;
  bool measured_ = false;
};

/// How far delivery had come when a packet left. Its acknowledgement turns this into a rate.
struct DeliverySample {
  std::uint64_t delivered = 0;
  Instant delivered_time;
  bool app_limited = false;  ///< Nothing more was waiting, so a low rate says nothing about the path.
};

/// Models a path by its delivery rate and its shortest round trip, and sizes the window and the pace from those.
/// Loss only caps the window, and only once it is heavy. Rates are in bytes per microsecond.
class Congestion {
 public:
  enum class Mode : std::uint8_t { Startup, Drain, ProbeBandwidth };

  static constexpr std::uint64_t packet_size = 1232;
  static constexpr std::uint64_t initial_window = 32 * packet_size;
  static constexpr std::uint64_t min_window = 4 * packet_size;

  [[nodiscard]] std::uint64_t window() const;
  [[nodiscard]] double pacing_rate(Micros smoothed_rtt) const;
  [[nodiscard]] Mode mode() const { return mode_; }

  /// `in_flight` does not count the new packet yet.
  [[nodiscard]] DeliverySample on_sent(Instant now, std::uint64_t in_flight, bool app_limited);

  /// `in_flight` no longer counts the acknowledged packet.
  void on_ack(Instant now, std::uint64_t size, const DeliverySample& sample, std::uint64_t in_flight);

  void on_rtt_sample(Instant now, Micros latest);
  void on_loss(std::uint64_t size) { lost_in_round_ += size; }
  void on_spurious_loss(std::uint64_t size) { lost_in_round_ -= std::min(size, lost_in_round_); }

  /// For a new path, of which nothing is known.
  void reset() { *this = {}; }

 private:
  struct RoundRate {
    std::uint64_t round;
    double rate;
  };

  static constexpr double startup_gain = 2.885;  // 2 / ln 2: doubles the rate every round.

  [[nodiscard]] double max_bandwidth() const { return best_rates_.empty() ? 0.0 : best_rates_.front().rate; }
  [[nodiscard]] std::uint64_t bandwidth_delay_product() const;
  [[nodiscard]] double pacing_gain() const;

  void sample_rate(Instant now, const DeliverySample& sample);
  void end_round(std::uint64_t in_flight);
  void check_plateau();
  void advance_cycle(Instant now, std::uint64_t in_flight);

  Mode mode_ = Mode::Startup;
  std::deque<RoundRate> best_rates_;  // Rounds rise and rates fall, so the first is the maximum of the recent rounds.
  std::optional<Micros> min_rtt_;
  Instant min_rtt_stamp_;
  std::optional<std::uint64_t> window_cap_;

  std::uint64_t delivered_ = 0;
  Instant delivered_time_;
  std::uint64_t round_ = 0;
  std::uint64_t next_round_delivered_ = 0;
  std::uint64_t acked_in_round_ = 0;
  std::uint64_t lost_in_round_ = 0;

  double full_bandwidth_ = 0.0;
  unsigned rounds_without_growth_ = 0;
  std::size_t cycle_index_ = 0;
  Instant cycle_start_;
};

/// Spreads packets out at a given rate.
class Pacer {
 public:
  explicit Pacer(Instant now) : next_send_time_(now) {}

  void on_sent(Instant now, std::size_t size, double rate);
  [[nodiscard]] Instant next_send_time() const { return next_send_time_; }

 private:
  Instant next_send_time_;
};

}  // namespace tvq
