#pragma once

#include <ranges>

#include "tvq/foundation/secret.hpp"

namespace tvq {

/// Where all chance comes from, keys included, so that a simulation can replay a whole network from one seed.
class RandomSource {
 public:
  virtual ~RandomSource() = default;

  virtual void fill(MutableByteView out) = 0;

  /// A random `FixedBytes`, `Secret` or byte array.
  template <class T>
  [[nodiscard]] T draw() {
    T value{};
    fill(value);
    return value;
  }

  [[nodiscard]] Secret<32> bytes32() { return draw<Secret<32>>(); }
  [[nodiscard]] Bytes bytes(std::size_t count);
  [[nodiscard]] std::uint64_t next_u64();
  [[nodiscard]] std::uint32_t next_u32() { return static_cast<std::uint32_t>(next_u64()); }

  /// Uniform in [0, 1).
  [[nodiscard]] double uniform_f64();

  /// Uniform in [0, n); 0 when n is 0.
  [[nodiscard]] std::uint64_t below(std::uint64_t n);

  [[nodiscard]] double exponential(double mean);

  /// At most 64; a `lambda` above 60 counts as 60.
  [[nodiscard]] std::uint32_t poisson(double lambda);

  template <std::ranges::random_access_range Range>
  void shuffle(Range&& items) {
    for (auto left = std::ranges::size(items); left > 1; --left) {
      std::ranges::swap(items[left - 1], items[below(left)]);
    }
  }
};

/// The operating system's cryptographic generator. Any thread may use it.
class OsRandom final : public RandomSource {
 public:
  void fill(MutableByteView out) override;
};

[[nodiscard]] RandomSource& os_random();

}  // namespace tvq
