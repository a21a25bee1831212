#pragma once

#include <cstdint>

namespace tvq::call {

/// A tiny repeatable generator that spreads retries and choices. The page draws the same sequence. Not for secrets.
class Mulberry32 {
 public:
  constexpr explicit Mulberry32(std::uint32_t state) : state_(state) {}

  /// The next draw, in [0, 1).
  constexpr double next() {
    state_ += 0x6D2B79F5U;
    std::uint32_t t = (state_ ^ (state_ >> 15)) * (state_ | 1U);
    t ^= t + ((t ^ (t >> 7)) * (t | 61U));
    return (t ^ (t >> 14)) / 0x1p32;
  }

 private:
  std::uint32_t state_;
};

}  // namespace tvq::call
