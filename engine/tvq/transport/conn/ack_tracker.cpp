#include "tvq/transport/conn/ack_tracker.hpp"

#include "tvq/transport/congestion.hpp"

namespace tvq::conn {

void AckTracker::record(Instant now, std::uint64_t number, bool ack_eliciting) {
  insert(number);
  // Every second packet is answered at once; a single one waits a moment for company.
  if (ack_eliciting) deadline_ = deadline_ ? now : now + RttEstimator::max_ack_delay;
}

void AckTracker::insert(std::uint64_t number) {
  const auto range = std::ranges::find_if(ranges_, [number](const AckRange& each) { return number + 1 >= each.low; });
  if (range == ranges_.end() || number > range->high + 1) {
    ranges_.insert(range, {number, number});
    if (ranges_.size() > max_ranges) ranges_.pop_back();
    return;
  }
  range->high = std::max(range->high, number);
  range->low = std::min(range->low, number);
  if (const auto below = std::next(range); below != ranges_.end() && below->high + 1 >= range->low) {
    range->low = below->low;
    ranges_.erase(below);
  }
}

std::optional<Ack> AckTracker::take_ack() {
  if (!std::exchange(deadline_, std::nullopt)) return std::nullopt;
  return Ack{.ranges = ranges_};
}

}  // namespace tvq::conn
