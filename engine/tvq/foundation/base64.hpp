#pragma once

#include <optional>

#include "tvq/foundation/bytes.hpp"

namespace tvq {

/// The standard alphabet, padded with "=".
[[nodiscard]] std::string base64_encode(ByteInput bytes);

/// Takes the standard and the URL-safe alphabet, even mixed, and no other character. The first "=" ends the text;
/// bits that do not fill a byte are dropped.
[[nodiscard]] std::optional<Bytes> base64_decode_any(std::string_view text);

}  // namespace tvq
