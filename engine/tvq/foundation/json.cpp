#include "tvq/foundation/json.hpp"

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
      if (symbol == '\\') ++i;
    } else if (symbol == '[' || symbol == '{') {
      if (++depth > max_depth) return true;
    } else if ((symbol == ']' || symbol == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::optional<Json> parse(ByteInput text) {
  const std::string_view characters = text_of(text);
  // The parser would take a NUL for the end of the text and ignore what follows.
  if (characters.contains('\0') || nests_too_deep(characters)) return std::nullopt;
  Json value = Json::parse(characters, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return std::make_optional(std::move(value));
}

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

const Json& member(const Json& object, std::string_view key) {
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
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return std::nullopt;
}

std::optional<std::int64_t> as_i64(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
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
