/*
 * Reads request parameters out of JSON text. The optional readers look up one member by name and
 * convert it, giving nothing when that fails; the readers that can refuse, and the two boolean
 * ones with a default, are built on top of them. Text views that are returned point into `params`,
 * which must outlive them.
 */
#include "tvq-ffi/params.hpp"

#include "tvq-call/text.hpp"
#include "tvq/foundation/json.hpp"
#include "tvq/foundation/text.hpp"

namespace tvq::ffi {

Result<Json> parse_json_argument(std::string_view text) {
  TVQ_TRY_OR(value, invalid_argument("not valid JSON"), json::parse(text.empty() ? "{}" : text));
  return value;
}

Result<std::string_view> param_str(const Json& params, std::string_view name) {
  // A member of another type counts as missing too: {"name": 5} gives "missing name".
  TVQ_TRY_OR(text, invalid_argument("missing " + std::string{name}), optional_str(params, name));
  return text;
}

std::optional<std::string_view> optional_str(const Json& params, std::string_view name) {
  return json::as_text(json::member(params, name));
}

std::optional<bool> optional_bool(const Json& params, std::string_view name) {
  return json::as_bool(json::member(params, name));
}

std::optional<std::uint64_t> optional_uint(const Json& params, std::string_view name) {
  return json::as_u64(json::member(params, name));
}

std::optional<double> optional_number(const Json& params, std::string_view name) {
  return json::as_f64(json::member(params, name));
}

std::vector<std::string> param_texts(const Json& params, std::string_view name) {
  return call::texts_among(json::member(params, name));
}

// The text "false" is no boolean, so it reads as true here and as false in `param_flag`.
bool param_switch(const Json& params, std::string_view name) { return optional_bool(params, name).value_or(true); }

bool param_flag(const Json& params, std::string_view name) { return optional_bool(params, name).value_or(false); }

Result<Bytes> hex_bytes(std::string_view text) {
  TVQ_TRY_OR(bytes, invalid_argument("hex"), hex::decode(text));
  return bytes;
}

Result<Bytes> param_hex(const Json& params, std::string_view name) {
  TVQ_TRY(text, param_str(params, name));
  return hex_bytes(text);
}

Result<std::vector<IdentityKey>> param_key32_list(const Json& params, std::string_view name) {
  std::vector<IdentityKey> keys;
  for (const Json& item : json::elements(json::member(params, name))) {
    if (const auto text = json::as_text(item)) {
      // One malformed text refuses the whole list, while a number among the items is only passed
      // over. Order and duplicates are kept.
      TVQ_TRY(key, hex_id<IdentityKey>(*text));
      keys.push_back(key);
    }
  }
  return keys;
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return text::parse_number<std::uint64_t>(text);
}

}  // namespace tvq::ffi
