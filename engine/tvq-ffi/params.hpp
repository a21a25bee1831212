#pragma once

#include "tvq-ffi/error.hpp"
#include "tvq/foundation/ids.hpp"
#include "tvq/foundation/json_fwd.hpp"
#include "tvq/foundation/result.hpp"
#include "tvq/foundation/secret.hpp"

// Readers of request parameters. `params` may be any JSON value: what is no object has no members. Texts are borrowed
// from it.
namespace tvq::ffi {

/// The parameters of a request or the configuration of the start. An empty text is an empty object.
[[nodiscard]] Result<Json> parse_json_argument(std::string_view text);

/// A string that must be there, else "missing NAME".
[[nodiscard]] Result<std::string_view> param_str(const Json& params, std::string_view name);

// Nothing for a member that is absent or of another type.
[[nodiscard]] std::optional<std::string_view> optional_str(const Json& params, std::string_view name);
[[nodiscard]] std::optional<bool> optional_bool(const Json& params, std::string_view name);
[[nodiscard]] std::optional<std::uint64_t> optional_uint(const Json& params, std::string_view name);
[[nodiscard]] std::optional<double> optional_number(const Json& params, std::string_view name);

/// The strings of an array, without its other items; none for a member that is no array.
[[nodiscard]] std::vector<std::string> param_texts(const Json& params, std::string_view name);

/// True unless the member is exactly false.
[[nodiscard]] bool param_switch(const Json& params, std::string_view name);

/// False unless the member is exactly true.
[[nodiscard]] bool param_flag(const Json& params, std::string_view name);

/// Bytes from hex digits of any even number, else "hex".
[[nodiscard]] Result<Bytes> hex_bytes(std::string_view text);
[[nodiscard]] Result<Bytes> param_hex(const Json& params, std::string_view name);

/// A `FixedBytes` or `Secret` from exactly as many hex digits as it takes, else "hex: TEXT".
template <class Id>
[[nodiscard]] Result<Id> hex_id(std::string_view text) {
  Id id;
  if (!hex::decode_into(text, id)) return invalid_argument("hex: " + std::string{text});
  return id;
}

template <class Id>
[[nodiscard]] Result<Id> param_id(const Json& params, std::string_view name) {
  TVQ_TRY(text, param_str(params, name));
  return hex_id<Id>(text);
}

/// Nothing for a member that is absent or no string; a string must be an id.
template <class Id>
[[nodiscard]] Result<std::optional<Id>> optional_id(const Json& params, std::string_view name) {
  const auto text = optional_str(params, name);
  if (!text) return std::optional<Id>{};
  const auto id = hex_id<Id>(*text);
  if (!id) return Refusal{id.error()};
  return std::optional<Id>{*id};
}

/// The strings of an array, each of which must be a key. Other items are skipped, and no array is an empty list.
[[nodiscard]] Result<std::vector<IdentityKey>> param_key32_list(const Json& params, std::string_view name);

/// A decimal number that may begin with one "+".
[[nodiscard]] std::optional<std::uint64_t> parse_decimal(std::string_view text);

}  // namespace tvq::ffi
