#pragma once

#include <charconv>
#include <optional>

#include "tvq/foundation/bytes.hpp"

/// UTF-8 text. A character is a code point; an ill-formed sequence counts as one U+FFFD.
namespace tvq::text {

[[nodiscard]] bool is_utf8(ByteInput bytes);

/// Valid UTF-8, with U+FFFD for each ill-formed sequence.
[[nodiscard]] std::string lossy(ByteInput bytes);

[[nodiscard]] std::u32string code_points(std::string_view text);
void append_code_point(std::string& text, char32_t character);
[[nodiscard]] std::size_t count_chars(std::string_view text);

/// The first `limit` characters.
[[nodiscard]] std::string_view clip_chars(std::string_view text, std::size_t limit);

/// At most `limit` bytes, cut between characters.
[[nodiscard]] std::string_view clip_bytes(std::string_view text, std::size_t limit);

/// Without Unicode white space at either end.
[[nodiscard]] std::string_view trim(std::string_view text);

/// Full Unicode case mappings, the same in every locale.
[[nodiscard]] std::string to_lower(std::string_view text);
[[nodiscard]] std::string to_upper(std::string_view text);

[[nodiscard]] bool is_whitespace(char32_t character);
[[nodiscard]] bool is_control(char32_t character);
[[nodiscard]] bool is_alphanumeric(char32_t character);

/// The pieces between separators, empty ones included.
[[nodiscard]] std::vector<std::string_view> split(std::string_view text, char separator);

/// The whole text as a number that fits `T`.
template <std::integral T>
[[nodiscard]] std::optional<T> parse_number(std::string_view text, int base = 10) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace tvq::text
