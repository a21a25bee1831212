#pragma once

#include <unordered_map>

#include "tvq/foundation/address.hpp"
#include "tvq/foundation/time.hpp"

namespace tvq {

/// What each IP address has used in the current minute or hour of the clock.
template <class Usage>
class PerSource {
 public:
  /// Sources can be forged. With this many the count starts afresh, where refusing newcomers would let the forger
  /// lock everybody out.
  static constexpr std::size_t max_sources = 65'536;

  explicit PerSource(Micros window) : window_(window) {}

  [[nodiscard]] Usage& at(Instant now, const IpAddress& source) {
    if (index_of(now) != current_ || usage_.size() >= max_sources) {
      usage_ = {};
      current_ = index_of(now);
    }
    return usage_[source];
  }

  [[nodiscard]] Usage peek(Instant now, const IpAddress& source) const {
    const auto known = usage_.find(source);
    return index_of(now) == current_ && known != usage_.end() ? known->second : Usage{};
  }

 private:
  [[nodiscard]] std::int64_t index_of(Instant now) const { return now.time_since_epoch() / window_; }

  Micros window_;
  std::int64_t current_ = 0;
  std::unordered_map<IpAddress, Usage> usage_;
};

}  // namespace tvq
