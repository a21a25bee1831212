#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tvq/foundation/bytes.hpp"
#include "tvq/foundation/json_fwd.hpp"

/// Reading and writing JSON without exceptions. Outside input is read only through these.
namespace tvq::json {

/// Copying and destroying a value recurse, so its depth must be bounded.
constexpr std::size_t max_depth = 128;

/// Nothing for text that is not JSON or nests deeper than `max_depth`.
[[nodiscard]] std::optional<Json> parse(ByteInput text);

/// Compact text; ill-formed UTF-8 in strings becomes U+FFFD. No number is written with an exponent.
[[nodiscard]] std::string dump(const Json& value);

/// The shortest decimal that reads back as the same finite number, without an exponent: 7.0 is "7".
[[nodiscard]] std::string number_text(double number);

/// The member of that name; null when there is none, or when `object` is no object.
[[nodiscard]] const Json& member(const Json& object, std::string_view key);

// The value if it is of that type.
[[nodiscard]] std::optional<bool> as_bool(const Json& value);
[[nodiscard]] std::optional<std::string_view> as_text(const Json& value);
[[nodiscard]] std::optional<std::uint64_t> as_u64(const Json& value);
[[nodiscard]] std::optional<std::int64_t> as_i64(const Json& value);
[[nodiscard]] std::optional<double> as_f64(const Json& value);

/// The elements of an array; none for any other value.
[[nodiscard]] std::span<const Json> elements(const Json& value);

}  // namespace tvq::json
