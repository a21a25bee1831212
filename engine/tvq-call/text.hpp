#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvq/foundation/json_fwd.hpp"

// Text forms on which the engine and the page must agree to the byte.
namespace tvq::call {

/// A whole number that is not negative, written "3" or "3.0". Saturates.
[[nodiscard]] std::optional<std::uint64_t> json_uint(const Json& value);

/// An array of strings; nothing if it holds anything else.
[[nodiscard]] std::optional<std::vector<std::string>> json_texts(const Json& value);

/// The strings of an array, without its other items; none for any other value.
[[nodiscard]] std::vector<std::string> texts_among(const Json& value);

/// Whether the member of that name is `true`.
[[nodiscard]] bool json_flag(const Json& object, std::string_view key);

/// Drops the fraction; what is out of range becomes the nearest end, and NaN becomes 0.
[[nodiscard]] std::uint64_t saturate_u64(double number);

/// FNV-1a over the UTF-16 code units of the text.
[[nodiscard]] std::uint32_t hash32(std::string_view utf8);

}  // namespace tvq::call
