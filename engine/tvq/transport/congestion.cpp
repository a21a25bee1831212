#include "tvq/transport/congestion.hpp"

#include <array>
#include <utility>

namespace tvq {
namespace {

constexpr std::uint64_t bandwidth_memory_rounds = 10;
constexpr Micros min_rtt_memory = 10s;

/// Startup ends after this many rounds that did not raise the bandwidth by this factor.
constexpr unsigned plateau_rounds = 3;
constexpr double growth_factor = 1.25;

/// One round trip each: look for more bandwidth, drain the queue that this built, then cruise.
constexpr std::array gain_cycle{1.25, 0.75, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
constexpr std::size_t first_cruising_phase = 2;
constexpr double cruising_window_gain = 2.0;

/// A round that loses more than one part in twenty, and at least three packets, lowers the cap on the window. One
/// that loses at most one part in fifty raises it by an eighth.
constexpr std::uint64_t heavy_loss_ratio = 20;
constexpr std::uint64_t heavy_loss_bytes = 3 * Congestion::packet_size;
constexpr std::uint64_t light_loss_ratio = 50;
constexpr double cap_reduction = 0.85;

/// Ten packets a second.
constexpr double min_pacing_rate = 0.01232;
/// A sender that woke late may catch up this much.
constexpr Micros pacing_credit = 500us;

/// Rounds down and saturates.
std::uint64_t scaled(std::uint64_t amount, double factor) {
  const double product = static_cast<double>(amount) * factor;
  return product < 0x1p64 ? static_cast<std::uint64_t>(product) : UINT64_MAX;
}

}  // namespace

void RttEstimator::update(Micros latest, Micros ack_delay) {
  const Micros sample = latest > ack_delay + 1ms ? latest - std::min(ack_delay, max_ack_delay) : latest;
  if (measured_) {
    variation_ = (std::chrono::abs(smoothed_ - sample) + 3 * variation_) / 4;
    smoothed_ = (sample + 7 * smoothed_) / 8;
  } else {
    variation_ = sample / 2;
    smoothed_ = sample;
    measured_ = true;
  }
}

std::uint64_t Congestion::bandwidth_delay_product() const {
  return max_bandwidth() == 0.0 || !min_rtt_ ? initial_window : scaled(to_micros(*min_rtt_), max_bandwidth());
}

std::uint64_t Congestion::window() const {
  const std::uint64_t cap = window_cap_.value_or(UINT64_MAX);
  if (max_bandwidth() == 0.0) return std::min(cap, initial_window);
  const double gain = mode_ == Mode::ProbeBandwidth ? cruising_window_gain : startup_gain;
  // The receiver may hold its acknowledgement back for a while, and what is sent meanwhile must fit. Otherwise on a
  // short path, where the round trip is mostly that delay, the window and the measured rate shrink each other.
  const std::uint64_t held_back = scaled(to_micros(RttEstimator::max_ack_delay), max_bandwidth());
  return std::max(std::min(scaled(std::max(bandwidth_delay_product(), held_back), gain), cap), min_window);
}

double Congestion::pacing_gain() const {
  if (mode_ == Mode::ProbeBandwidth) return gain_cycle[cycle_index_];
  return mode_ == Mode::Startup ? startup_gain : 1 / startup_gain;
}

double Congestion::pacing_rate(Micros smoothed_rtt) const {
  if (max_bandwidth() != 0.0) return std::max(max_bandwidth() * pacing_gain(), min_pacing_rate);
  return startup_gain * initial_window / static_cast<double>(std::max(smoothed_rtt, 1us).count());
}

DeliverySample Congestion::on_sent(Instant now, std::uint64_t in_flight, bool app_limited) {
  // Idle time is not the path's fault.
  if (in_flight == 0) delivered_time_ = now;
  return {delivered_, delivered_time_, app_limited};
}

void Congestion::on_rtt_sample(Instant now, Micros latest) {
  if (min_rtt_ && latest > *min_rtt_ && now - min_rtt_stamp_ <= min_rtt_memory) return;
  min_rtt_ = std::max(latest, 1us);
  min_rtt_stamp_ = now;
}

void Congestion::on_ack(Instant now, std::uint64_t size, const DeliverySample& sample, std::uint64_t in_flight) {
  delivered_ += size;
  delivered_time_ = now;
  acked_in_round_ += size;
  sample_rate(now, sample);

  if (sample.delivered >= next_round_delivered_) {
    end_round(in_flight);
    if (mode_ == Mode::Startup) {
      if (!sample.app_limited) check_plateau();
      return;
    }
  }
  advance_cycle(now, in_flight);
}

void Congestion::sample_rate(Instant now, const DeliverySample& sample) {
  if (sample.delivered_time < now) {
    const double rate = static_cast<double>(delivered_ - std::min(sample.delivered, delivered_)) /
                        static_cast<double>((now - sample.delivered_time).count());
    if (!sample.app_limited || rate > max_bandwidth()) {
      while (!best_rates_.empty() && best_rates_.back().rate <= rate) best_rates_.pop_back();
      if (best_rates_.empty() || best_rates_.back().round < round_) best_rates_.push_back({round_, rate});
    }
  }
  while (!best_rates_.empty() && best_rates_.front().round + bandwidth_memory_rounds < round_) best_rates_.pop_front();
}

void Congestion::end_round(std::uint64_t in_flight) {
  ++round_;
  next_round_delivered_ = delivered_;
  const std::uint64_t acked = std::exchange(acked_in_round_, 0);
  const std::uint64_t lost = std::exchange(lost_in_round_, 0);

  if (lost >= heavy_loss_bytes && lost * heavy_loss_ratio > acked + lost) {
    const std::uint64_t bearable = std::max(scaled(std::max(acked, in_flight), cap_reduction), min_window);
    window_cap_ = std::min(window_cap_.value_or(UINT64_MAX), bearable);
    if (mode_ == Mode::Startup) mode_ = Mode::Drain;
  } else if (window_cap_ && lost * light_loss_ratio <= acked + lost) {
    const std::uint64_t raised = *window_cap_ + *window_cap_ / 8;
    window_cap_ = raised > *window_cap_ ? std::optional{raised} : std::nullopt;
  }
}

void Congestion::check_plateau() {
  if (max_bandwidth() >= full_bandwidth_ * growth_factor) {
    full_bandwidth_ = max_bandwidth();
    rounds_without_growth_ = 0;
  } else if (++rounds_without_growth_ >= plateau_rounds) {
    mode_ = Mode::Drain;
  }
}

void Congestion::advance_cycle(Instant now, std::uint64_t in_flight) {
  if (mode_ == Mode::Drain && in_flight <= bandwidth_delay_product()) {
    mode_ = Mode::ProbeBandwidth;
    cycle_index_ = first_cruising_phase;
    cycle_start_ = now;
  } else if (mode_ == Mode::ProbeBandwidth && min_rtt_ && now - cycle_start_ > *min_rtt_) {
    cycle_index_ = (cycle_index_ + 1) % gain_cycle.size();
    cycle_start_ = now;
  }
}

void Pacer::on_sent(Instant now, std::size_t size, double rate) {
  next_send_time_ = std::max(next_send_time_, now - pacing_credit) + from_micros(scaled(size, 1 / rate));
}

}  // namespace tvq
