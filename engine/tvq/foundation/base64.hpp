#pragma once

#include <optional>

#include "tvq/foundation/bytes.hpp"

namespace tvq {

/// The standard alphabet, padded with "=".
[[nodiscard]] std::string base64_encode(ByteInput bytes);

/// Takes the standard and the URL-safe alphabet, even mixed, and no other character. The first "=" ends the text;
/// bits that do not fill a byte are dropped.
[[nodiscard]] std::optional<Bytes> base64_decode_any(std::string_view text);

/// The standard alphabet alone; "=" only at the end, where it may be left out. A last character that cannot make a
/// byte of its own is refused, as is any other character.
[[nodiscard]] std::optional<Bytes> base64_decode(std::string_view text);

}  // namespace tvq
