/*
 * Turns JSON values into whole numbers, strings and flags, with a fixed outcome for whatever does
 * not fit, and hashes text. Nothing here keeps state.
 */
#include "tvq-call/text.hpp"

#include <cmath>

#include "tvq/foundation/json.hpp"
#include "tvq/foundation/result.hpp"
#include "tvq/foundation/text.hpp"

namespace tvq::call {

std::optional<std::uint64_t> json_uint(const Json& value) {
  // The integer form is tried first because a double is exact only up to 2^53, and larger whole
  // numbers would lose digits.
  if (const auto whole = json::as_u64(value)) return whole;
  TVQ_TRY(number, json::as_f64(value));
  // NaN is refused here, as it differs from itself, while 1e30 counts as whole and saturates.
  if (number < 0 || number != std::trunc(number)) return std::nullopt;
  return saturate_u64(number);
}

std::optional<std::vector<std::string>> json_texts(const Json& value) {
  auto texts = texts_among(value);
  // A shorter result shows that an item was skipped: ["a", 1] gives one text for two items.
  if (!value.is_array() || texts.size() != value.size()) return std::nullopt;
  return texts;
}

std::vector<std::string> texts_among(const Json& value) {
  std::vector<std::string> texts;
  for (const Json& item : json::elements(value)) {
    if (const auto text = json::as_text(item)) texts.emplace_back(*text);
  }
  return texts;
}

bool json_flag(const Json& object, std::string_view key) {
  return json::as_bool(json::member(object, key)).value_or(false);
}

std::uint64_t saturate_u64(double number) {
  // Converting a double of 2^64 or more to the integer type is undefined, so it is caught first.
  // NaN fails both comparisons and ends as 0.
  if (number >= 0x1p64) return UINT64_MAX;
  return number > 0 ? static_cast<std::uint64_t>(number) : 0;
}

std::uint32_t hash32(std::string_view utf8) {
  std::uint32_t hash = 0x811C9DC5;
  const auto mix = [&hash](std::uint32_t unit) { hash = (hash ^ unit) * 0x01000193U; };
  for (const char32_t character : text::code_points(utf8)) {
    if (character < 0x10000) {
      mix(character);
    } else {
      // Splits a character beyond the 16-bit range into its surrogate pair: U+1F600 is mixed in as
      // 0xD83D, then 0xDE00.
      mix(0xD800 + ((character - 0x10000) >> 10));
      mix(0xDC00 + (character & 0x3FF));
    }
  }
  return hash;
}

}  // namespace tvq::call
