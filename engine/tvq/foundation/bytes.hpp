#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tvq {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using MutableByteView = std::span<std::uint8_t>;

[[nodiscard]] inline ByteView bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

/// The same bytes seen as characters; nothing is checked.
[[nodiscard]] inline std::string_view text_of(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

/// A parameter that takes bytes or text alike, as hashes and writers do.
struct ByteInput : ByteView {
  ByteInput() = default;

  template <std::convertible_to<ByteView> T>
  ByteInput(const T& bytes) : ByteView(bytes) {}

  template <std::convertible_to<std::string_view> T>
  ByteInput(const T& text) : ByteView(bytes_of(text)) {}
};

[[nodiscard]] inline Bytes to_bytes(ByteInput bytes) { return {bytes.begin(), bytes.end()}; }

template <class Buffer>
void append(Buffer& buffer, ByteInput bytes) {
  buffer.insert(buffer.end(), bytes.begin(), bytes.end());
}

/// The parts one after the other. Secrets are joined with `concat<SecretBytes>`.
template <class Buffer = Bytes, class... Parts>
[[nodiscard]] Buffer concat(const Parts&... parts) {
  Buffer joined;
  joined.reserve((ByteInput(parts).size() + ...));
  (tvq::append(joined, parts), ...);
  return joined;
}

/// Not in constant time: secrets are compared with `crypto::ct_eq`.
[[nodiscard]] inline bool same_bytes(ByteInput a, ByteInput b) { return text_of(a) == text_of(b); }

[[nodiscard]] inline bool starts_with(ByteView bytes, ByteInput prefix) {
  return text_of(bytes).starts_with(text_of(prefix));
}

template <std::unsigned_integral T>
[[nodiscard]] constexpr std::array<std::uint8_t, sizeof(T)> big_endian(T value) {
  std::array<std::uint8_t, sizeof(T)> bytes{};
  for (std::size_t i = 0; i < sizeof(T); ++i) bytes[sizeof(T) - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

template <std::unsigned_integral T>
[[nodiscard]] constexpr std::array<std::uint8_t, sizeof(T)> little_endian(T value) {
  auto bytes = big_endian(value);
  std::ranges::reverse(bytes);
  return bytes;
}

/// Reads the first `sizeof(T)` bytes, which must be there.
template <std::unsigned_integral T>
[[nodiscard]] constexpr T load_big_endian(ByteView bytes) {
  T value = 0;
  for (const std::uint8_t byte : bytes.first<sizeof(T)>()) value = static_cast<T>(value << 8 | byte);
  return value;
}

/// Reads the first `sizeof(T)` bytes, which must be there.
template <std::unsigned_integral T>
[[nodiscard]] constexpr T load_little_endian(ByteView bytes) {
  return load_big_endian<T>(little_endian(load_big_endian<T>(bytes)));
}

/// For hash tables whose keys a peer chooses: keyed anew in each process, so that collisions cannot be planned.
[[nodiscard]] std::size_t table_hash(ByteView bytes);

}  // namespace tvq
