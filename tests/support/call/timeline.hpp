#pragma once

#include <functional>
#include <map>
#include <utility>

#include "support/fixtures.hpp"

namespace tvq::test {

/// A simulated clock and what is to happen on it. Actions due at the same moment run in the order they were added.
class Timeline {
 public:
  [[nodiscard]] Instant now() const { return now_; }

  void after(Micros delay, std::move_only_function<void()> action) {
    actions_.emplace(now_ + delay, std::move(action));
  }

  /// Repeats `action` for as long as it returns true.
  void every(Micros period, std::function<bool()> action) {
    after(period, [this, period, action = std::move(action)]() mutable {
      if (action()) every(period, std::move(action));
    });
  }

  void run_for(Micros length) {
    const Instant end = now_ + length;
    while (!actions_.empty() && actions_.begin()->first <= end) {
      auto due = actions_.extract(actions_.begin());
      now_ = due.key();
      due.mapped()();
    }
    now_ = end;
  }

 private:
  Instant now_ = start_time;
  std::multimap<Instant, std::move_only_function<void()>> actions_;
};

}  // namespace tvq::test
