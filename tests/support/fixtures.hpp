#pragma once

#include <filesystem>
#include <ostream>

#include "tvq/foundation/address.hpp"
#include "tvq/foundation/crypto.hpp"
#include "tvq/foundation/random.hpp"
#include "tvq/foundation/time.hpp"

namespace tvq {

template <std::size_t N, class Tag>
void PrintTo(const FixedBytes<N, Tag>& value, std::ostream* out) {
  *out << value.hex();
}

inline void PrintTo(const SocketAddress& address, std::ostream* out) { *out << address.to_string(); }

namespace test {

/// Where simulated clocks start: early in 2027.
constexpr Instant start_time{1'800'000'000s};

/// The same bytes for the same seed, on every machine.
class SeededRandom final : public RandomSource {
 public:
  explicit SeededRandom(std::uint64_t seed = 1) { stream_.update(big_endian(seed)); }

  void fill(MutableByteView out) override;

 private:
  crypto::Blake3 stream_;
  std::uint64_t position_ = 0;
};

/// A fresh folder, removed with all it holds.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

/// Bytes from hex digits; blanks between them are ignored.
[[nodiscard]] Bytes unhex(std::string_view digits);

/// The two XORed, as long as the longer. A fuzzer that starts from a genuine message this way gets past its checks.
[[nodiscard]] Bytes xored(ByteView genuine, ByteView changes);

[[nodiscard]] SocketAddress address(std::string_view text);

/// A `FixedBytes` or `Secret` with every byte the same.
template <class T>
[[nodiscard]] T filled(std::uint8_t byte) {
  T value;
  std::ranges::fill(value, byte);
  return value;
}

[[nodiscard]] Bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, ByteInput content);

}  // namespace test
}  // namespace tvq
