#pragma once

#include <bitset>
#include <cstdint>
#include <optional>

namespace tvq {

/// Remembers which of the latest packet numbers have been accepted. Anything older counts as seen.
class ReplayWindow {
 public:
  static constexpr std::size_t width = 1024;

  [[nodiscard]] bool is_fresh(std::uint64_t number) const {
    if (!highest_ || number > *highest_) return true;
    return *highest_ - number < width && !seen_[*highest_ - number];
  }

  /// Whether a later packet has already been accepted.
  [[nodiscard]] bool is_late(std::uint64_t number) const { return highest_ && number < *highest_; }

  /// The number must be fresh, and its packet authentic.
  void accept(std::uint64_t number) {
    if (!is_late(number)) {
      seen_ <<= number - highest_.value_or(number);
      highest_ = number;
    }
    seen_[*highest_ - number] = true;
  }

 private:
  std::optional<std::uint64_t> highest_;
  std::bitset<width> seen_;  // Bit i stands for the highest number minus i.
};

}  // namespace tvq
