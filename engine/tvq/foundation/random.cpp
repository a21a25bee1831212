/*
 * Derives integers, fractions and random variates from the bytes that the virtual `fill` supplies,
 * so a source has to implement only that.
 */
#include "tvq/foundation/random.hpp"

#include <cmath>

#include <sodium.h>

namespace tvq {

Bytes RandomSource::bytes(std::size_t count) {
  Bytes drawn(count);
  fill(drawn);
  return drawn;
}

std::uint64_t RandomSource::next_u64() {
  return load_little_endian<std::uint64_t>(draw<std::array<std::uint8_t, 8>>());
}

double RandomSource::uniform_f64() { return static_cast<double>(next_u64() >> 11) * 0x1p-53; }

// For n = 10 the limit is 18446744073709551610, and the six values from there up are drawn again.
std::uint64_t RandomSource::below(std::uint64_t n) {
  if (n == 0) return 0;
  // Draws beyond the last whole multiple of n would favour the small results.
  const std::uint64_t limit = UINT64_MAX - UINT64_MAX % n;
  for (;;) {
    if (const std::uint64_t drawn = next_u64(); drawn < limit) return drawn % n;
  }
}

// `uniform_f64` can return 0 but not 1, so the subtraction keeps the logarithm's argument above 0.
double RandomSource::exponential(double mean) { return -std::log(1.0 - uniform_f64()) * mean; }

// Counts the uniform factors that keep the product above e^-lambda. With lambda 1 that is about
// 0.368: factors 0.9, 0.5 and 0.3 give 0.9, 0.45 and 0.135, so 2.
std::uint32_t RandomSource::poisson(double lambda) {
  constexpr double max_lambda = 60;
  constexpr std::uint32_t max_count = 64;
  if (lambda <= 0) return 0;
  const double threshold = std::exp(-std::min(lambda, max_lambda));
  double product = 1;
  for (std::uint32_t count = 0;; ++count) {
    product *= uniform_f64();
    if (product <= threshold || count == max_count) return count;
  }
}

void OsRandom::fill(MutableByteView out) {
  if (!out.empty()) randombytes_buf(out.data(), out.size());
}

RandomSource& os_random() {
  // Never destroyed: threads may still draw while the process exits.
  [[clang::no_destroy]] static OsRandom source;
  return source;
}

}  // namespace tvq
