/*
 * Keeps the packets in flight ordered by number and lets each leave once, as acknowledged or as
 * given up. An acknowledgement first yields a round-trip sample, then widens the thresholds where
 * an earlier loss was wrongly declared, then removes what it covers, and last searches for losses.
 * The timer runs the same search and falls back to a probe. bytes_in_flight_ stays the sum of the
 * sizes in sent_, so each insertion and removal adjusts it.
 */
#include "tvq/transport/conn/recovery.hpp"

namespace tvq::conn {
namespace {

constexpr std::size_t max_lost_records = 1024;
constexpr std::uint64_t max_reorder_threshold = 256;
constexpr int max_time_threshold_eighths = 4;
constexpr unsigned max_probe_backoff = 10;
constexpr Micros timer_granularity = 1ms;

}  // namespace

// Packet numbers must rise from call to call. The sample is taken before this packet's own size is
// added to the bytes in flight.
void Recovery::on_sent(Instant now, std::uint64_t number, std::size_t size, bool app_limited, PacketContents contents) {
  const DeliverySample sample = congestion_.on_sent(now, bytes_in_flight_, app_limited);
  sent_.emplace_hint(sent_.end(), number, SentPacket{std::move(contents), sample, now, size});
  bytes_in_flight_ += size;
}

Recovery::Outcome Recovery::on_ack(Instant now, const Ack& ack) {
  const std::uint64_t largest = ack.ranges.front().high;
  // Once a packet has left sent_, a repeated acknowledgement of it gives no further round-trip
  // sample.
  if (const auto newest = sent_.find(largest); newest != sent_.end()) {
    const Micros latest = std::max(now - newest->second.sent_time, Micros::zero());
    congestion_.on_rtt_sample(now, latest);
    rtt_.update(latest, ack.delay);
  }
  for (const AckRange& range : ack.ranges) forgive_spurious_losses(range);

  // The peer chooses the ranges, so the walk is over the packets that are really in flight.
  Outcome outcome;
  // The ranges descend, so when one lies wholly below the oldest packet in flight, the rest do
  // too.
  for (const AckRange& range : ack.ranges) {
    if (sent_.empty() || range.high < sent_.begin()->first) break;
    for (auto it = sent_.lower_bound(range.low); it != sent_.end() && it->first <= range.high; it = sent_.erase(it)) {
      SentPacket& packet = it->second;
      bytes_in_flight_ -= packet.size;
      congestion_.on_ack(now, packet.size, packet.sample, bytes_in_flight_);
      outcome.acked.push_back(std::move(packet.contents));
    }
  }
  if (outcome.acked.empty()) return outcome;

  largest_acked_ = std::max(largest_acked_.value_or(0), largest);
  probe_backoff_ = 0;
  detect_lost(now, outcome);
  return outcome;
}

void Recovery::forgive_spurious_losses(const AckRange& range) {
  for (auto it = lost_memory_.lower_bound(range.low); it != lost_memory_.end() && it->first <= range.high;
       it = lost_memory_.erase(it)) {
    const auto& [number, record] = *it;
    ++counters_.spurious_losses;
    // If packet 10 was given up when 13 was the largest acknowledged, the threshold becomes 13 -
    // 10 + 1 = 4, and a distance of 3 no longer counts as loss.
    reorder_threshold_ = std::clamp(record.largest_acked - number + 1, reorder_threshold_, max_reorder_threshold);
    time_threshold_eighths_ = std::min(time_threshold_eighths_ + 1, max_time_threshold_eighths);
    congestion_.on_spurious_loss(record.size);
  }
}

void Recovery::detect_lost(Instant now, Outcome& outcome) {
  // Both thresholds are crossed in the order of sending: the first packet that is not lost ends the search.
  while (largest_acked_ && !sent_.empty()) {
    // These refer into the map, so they must not be used after give_up_oldest removes the entry.
    const auto& [number, packet] = *sent_.begin();
    if (number > *largest_acked_) return;
    // With a threshold of 3 and 13 acknowledged, packet 10 is lost at once, while 11 is lost only
    // when its age reaches loss_delay().
    if (*largest_acked_ - number < reorder_threshold_ && now - packet.sent_time < loss_delay()) return;

    ++counters_.packets_lost;
    congestion_.on_loss(packet.size);
    lost_memory_.emplace_hint(lost_memory_.end(), number, LostRecord{*largest_acked_, packet.size});
    if (lost_memory_.size() > max_lost_records) lost_memory_.erase(lost_memory_.begin());
    give_up_oldest(outcome);
  }
}

void Recovery::give_up_oldest(Outcome& outcome) {
  const auto oldest = sent_.extract(sent_.begin());
  bytes_in_flight_ -= oldest.mapped().size;
  outcome.lost.push_back(std::move(oldest.mapped().contents));
}

Recovery::Outcome Recovery::on_timeout(Instant now) {
  Outcome outcome;
  detect_lost(now, outcome);
  if (!sent_.empty() && now >= sent_.begin()->second.sent_time + probe_timeout()) {
    // Silence is no evidence of congestion: everything is sent again, but nothing counts as lost.
    ++counters_.probe_timeouts;
    probe_backoff_ = std::min(probe_backoff_ + 1, max_probe_backoff);
    outcome.probe = true;
    while (!sent_.empty()) give_up_oldest(outcome);
  }
  return outcome;
}

Deadline Recovery::next_timeout() const {
  if (sent_.empty()) return std::nullopt;
  const auto& [number, oldest] = *sent_.begin();
  // The time threshold applies only to a packet that a later one has overtaken; otherwise only the
  // probe can end the wait.
  const bool overtaken = largest_acked_ && number <= *largest_acked_;
  return oldest.sent_time + (overtaken ? std::min(loss_delay(), probe_timeout()) : probe_timeout());
}

Micros Recovery::loss_delay() const {
  // A smoothed time of 80 ms gives 80 + 80 * 1 / 8 = 90 ms at first, and 120 ms at the widest
  // setting of 4.
  return std::max(rtt_.smoothed() + rtt_.smoothed() * time_threshold_eighths_ / 8, timer_granularity);
}

Micros Recovery::probe_timeout() const {
  const Micros base = rtt_.smoothed() + std::max(4 * rtt_.variation(), timer_granularity) + RttEstimator::max_ack_delay;
  return base * (1 << probe_backoff_);
}

}  // namespace tvq::conn
