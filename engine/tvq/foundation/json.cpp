/*
 * Parses outside text into JSON values, reads typed values from them and writes them back as text.
 * `parse` scans for NUL and excessive depth before the library sees the text, which bounds the
 * recursion of `has_exponent` and `write` for parsed values. `dump` leaves the work to the library
 * unless some number would get an exponent, and only then walks the tree itself. The readers
 * return nothing or an empty result on a wrong type, and some return views into the value, which
 * must outlive them.
 */
#include "tvq/foundation/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "tvq/foundation/result.hpp"
#include "tvq/foundation/text.hpp"

namespace tvq::json {
namespace {

/// Exact for valid JSON, which is all that matters: the parser refuses the rest.
bool nests_too_deep(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char symbol = text[i];
    if (symbol == '"') {
      in_string = !in_string;
    } else if (in_string) {
      // Skips the escaped character, so that the quote in `\"` does not end the string.
      if (symbol == '\\') ++i;
    } else if (symbol == '[' || symbol == '{') {
      // Depth 128 passes and 129 is refused.
      if (++depth > max_depth) return true;
    } else if ((symbol == ']' || symbol == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::string dump_plainly(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool has_exponent(const Json& value) {
  if (value.is_number_float()) return dump_plainly(value).find_first_of("eE") != std::string::npos;
  if (!value.is_structured()) return false;
  return std::ranges::any_of(value, has_exponent);
}

void write(std::string& out, const Json& value) {
  if (value.is_number_float()) {
    const std::string plain = dump_plainly(value);
    out += plain.find_first_of("eE") == std::string::npos ? plain : number_text(value.get<double>());
  } else if (value.is_object()) {
    out += '{';
    for (const auto& [key, member] : value.items()) {
      // No written value ends in an opening bracket, so one at the end of `out` means that no
      // member has been written yet.
      if (out.back() != '{') out += ',';
      out += dump_plainly(key);
      out += ':';
      write(out, member);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    for (const Json& item : value) {
      if (out.back() != '[') out += ',';
      write(out, item);
    }
    out += ']';
  } else {
    out += dump_plainly(value);
  }
}

}  // namespace

std::string number_text(double number) {
  // The fixed format would spell out a large number's exact value, where the page pads the shortest digits with zeros.
  std::array<char, 32> buffer{};
  // The shortest digits that read back exactly, as in "1.2345e+03". Infinity and NaN give text
  // without an 'e' and end in `fatal` below.
  char* const end = std::to_chars(buffer.begin(), buffer.end(), std::abs(number), std::chars_format::scientific).ptr;
  const std::string_view scientific{buffer.data(), end};
  const std::size_t e = scientific.find('e');
  if (e == std::string_view::npos) fatal("a JSON number must be finite");

  std::string digits{scientific.substr(0, e)};
  std::erase(digits, '.');
  const std::size_t exponent = text::parse_number<std::size_t>(scientific.substr(e + 2)).value_or(0);
  if (scientific[e + 1] == '-') {
    // 1.5e-07 has digits "15" and exponent 7, so six zeros follow the point: 0.00000015. A
    // negative exponent is at least 1 in size, so the subtraction cannot wrap.
    digits = "0." + std::string(exponent - 1, '0') + digits;
  } else if (digits.size() > exponent + 1) {
    // Digits "12345" with exponent 3 get the point after the fourth digit: 1234.5.
    digits.insert(exponent + 1, ".");
  } else {
    // Digits "15" with exponent 20 are padded to 21 digits.
    digits.resize(exponent + 1, '0');
  }
  return number < 0 ? "-" + digits : digits;
}

std::optional<Json> parse(ByteInput text) {
  const std::string_view characters = text_of(text);
  // The parser would take a NUL for the end of the text and ignore what follows.
  if (characters.contains('\0') || nests_too_deep(characters)) return std::nullopt;
  Json value = Json::parse(characters, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return std::make_optional(std::move(value));
}

std::string dump(const Json& value) {
  if (!has_exponent(value)) return dump_plainly(value);
  std::string out;
  write(out, value);
  return out;
}

const Json& member(const Json& object, std::string_view key) {
  // Returned by reference, so it must outlive every caller, even during exit.
  [[clang::no_destroy]] static const Json null;
  const auto found = object.find(key);
  return found == object.end() ? null : *found;
}

std::optional<bool> as_bool(const Json& value) {
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}

std::optional<std::string_view> as_text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get_ref<const std::string&>();
}

std::optional<std::uint64_t> as_u64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // The parser stores non-negative integers as unsigned, but a value built in code from a signed
  // integer can still hold one.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return std::nullopt;
}

std::optional<std::int64_t> as_i64(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  // 9223372036854775808 is one too large and would turn negative in the conversion.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX) return std::nullopt;
  return value.get<std::int64_t>();
}

std::optional<double> as_f64(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  return value.get<double>();
}

std::span<const Json> elements(const Json& value) {
  if (!value.is_array()) return {};
  return value.get_ref<const Json::array_t&>();
}

}  // namespace tvq::json
