#pragma once

#include <optional>

#include "tvq/foundation/bytes.hpp"

namespace tvq::ffi {

/// The text of the first readable QR code in a grey picture of one byte a pixel, row by row.
[[nodiscard]] std::optional<std::string> decode_qr_luminance(ByteView pixels, std::uint32_t width,
                                                             std::uint32_t height);

/// The same for the contents of a PNG, JPEG, GIF or BMP file.
[[nodiscard]] std::optional<std::string> decode_qr_image(ByteView file);

}  // namespace tvq::ffi
