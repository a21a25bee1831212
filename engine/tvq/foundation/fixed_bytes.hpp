#pragma once

#include <compare>
#include <cstring>
#include <optional>

#include "tvq/foundation/bytes.hpp"
#include "tvq/foundation/hex.hpp"

namespace tvq {

/// `N` public bytes that mean one thing: two types with different tags cannot be mixed up. Zero by default.
template <std::size_t N, class Tag>
struct FixedBytes {
  std::array<std::uint8_t, N> bytes{};

  /// Nothing unless there are exactly `N` bytes.
  [[nodiscard]] static std::optional<FixedBytes> from(ByteView source) {
    if (source.size() != N) return std::nullopt;
    return from_prefix(source);
  }

  /// The first `N` bytes, which must be there. Also the way to turn one kind of id into another on purpose.
  [[nodiscard]] static FixedBytes from_prefix(ByteView source) {
    FixedBytes value;
    std::ranges::copy(source.first<N>(), value.bytes.begin());
    return value;
  }

  [[nodiscard]] static std::optional<FixedBytes> from_hex(std::string_view text) {
    FixedBytes value;
    if (!hex::decode_into(text, value.bytes)) return std::nullopt;
    return value;
  }

  [[nodiscard]] std::string hex() const { return hex_encode(bytes); }
  [[nodiscard]] bool is_zero() const { return *this == FixedBytes{}; }

  static constexpr std::size_t size() { return N; }
  constexpr std::uint8_t* data() { return bytes.data(); }
  constexpr const std::uint8_t* data() const { return bytes.data(); }
  constexpr auto begin() { return bytes.begin(); }
  constexpr auto begin() const { return bytes.begin(); }
  constexpr auto end() { return bytes.end(); }
  constexpr auto end() const { return bytes.end(); }
  constexpr std::uint8_t& operator[](std::size_t i) { return bytes[i]; }
  constexpr std::uint8_t operator[](std::size_t i) const { return bytes[i]; }
  constexpr operator std::span<const std::uint8_t, N>() const { return bytes; }

  friend constexpr bool operator==(const FixedBytes&, const FixedBytes&) = default;
  friend std::strong_ordering operator<=>(const FixedBytes& a, const FixedBytes& b) {
    return std::memcmp(a.data(), b.data(), N) <=> 0;
  }
};

}  // namespace tvq

template <std::size_t N, class Tag>
struct std::hash<tvq::FixedBytes<N, Tag>> {
  std::size_t operator()(const tvq::FixedBytes<N, Tag>& value) const { return tvq::table_hash(value); }
};
