#pragma once

#include <optional>

#include "tvq/foundation/bytes.hpp"

namespace tvq {

/// Two lower-case digits a byte.
[[nodiscard]] std::string hex_encode(ByteInput bytes);
[[nodiscard]] std::string hex_encode_pair(ByteView a, ByteView b);

/// The readers take either case, and a '+' in place of a leading zero. Ids are read with their own `from_hex`.
namespace hex {

[[nodiscard]] std::optional<Bytes> decode(std::string_view text);

/// As `decode`, and the bytes must be UTF-8.
[[nodiscard]] std::optional<std::string> decode_text(std::string_view text);

/// False unless the text holds exactly `out.size()` bytes.
[[nodiscard]] bool decode_into(std::string_view text, MutableByteView out);

}  // namespace hex
}  // namespace tvq
