#include "tvq-ffi/inspect/qr.hpp"

#include <climits>
#include <memory>

#include <ZXing/ReadBarcode.h>
#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>

#include "tvq/foundation/text.hpp"

namespace tvq::ffi {
namespace {

/// A small file can declare a picture of any size. This admits a 50-megapixel photo.
constexpr std::int64_t max_pixels = std::int64_t{1} << 26;
/// Wider pictures are scaled down to this, which is quicker and smooths the grain of a photographed screen.
constexpr int search_width = 1200;

/// The library reads further formats, which nobody sends a code in and which would only be more to attack.
bool is_common_format(ByteView file) {
  return starts_with(file, "\x89PNG") || starts_with(file, "\xff\xd8\xff") || starts_with(file, "GIF8") ||
         starts_with(file, "BM");
}

}  // namespace

std::optional<std::string> decode_qr_luminance(ByteView pixels, std::uint32_t width, std::uint32_t height) {
  if (pixels.empty() || std::ssize(pixels) > max_pixels || std::uint64_t{width} * height != pixels.size()) {
    return std::nullopt;
  }
  const ZXing::ImageView image{pixels.data(), static_cast<int>(width), static_cast<int>(height),
                               ZXing::ImageFormat::Lum};
  try {
    for (const ZXing::Result& symbol :
         ReadBarcodes(image, ZXing::DecodeHints{}.setFormats(ZXing::BarcodeFormat::QRCode))) {
      if (symbol.isValid() && text::is_utf8(symbol.bytes())) return std::string{text_of(symbol.bytes())};
    }
  } catch (const std::exception&) {
    // The library throws at some shapes that only look like a code.
  }
  return std::nullopt;
}

std::optional<std::string> decode_qr_image(ByteView file) {
  if (file.size() > INT_MAX || !is_common_format(file)) return std::nullopt;
  const auto size = static_cast<int>(file.size());
  int width = 0;
  int height = 0;
  if (stbi_info_from_memory(file.data(), size, &width, &height, nullptr) == 0) return std::nullopt;
  // A BMP that is stored top row first declares a negative height.
  if (std::abs(std::int64_t{width} * height) > max_pixels) return std::nullopt;

  const std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> grey{
      stbi_load_from_memory(file.data(), size, &width, &height, nullptr, STBI_grey), &stbi_image_free};
  if (!grey) return std::nullopt;
  if (width <= search_width) return decode_qr_luminance({grey.get(), std::size_t(width) * height}, width, height);

  const auto scaled_height = static_cast<int>(std::int64_t{height} * search_width / width);
  Bytes scaled(std::size_t{search_width} * scaled_height);
  if (scaled.empty() || stbir_resize_uint8_generic(grey.get(), width, height, 0, scaled.data(), search_width,
                                                   scaled_height, 0, 1, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                                                   STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr) == 0) {
    return std::nullopt;
  }
  return decode_qr_luminance(scaled, search_width, scaled_height);
}

}  // namespace tvq::ffi
