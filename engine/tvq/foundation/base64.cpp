/*
 * Turns bytes into base64 text and back by shifting them through a 32-bit accumulator, where
 * `count` says how many of its low bits are still unwritten. Both decoders share one loop: the
 * strict one first refuses what the lenient one would let pass, then hands over to it.
 */
#include "tvq/foundation/base64.hpp"

namespace tvq {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t not_a_digit = 0xFF;

constexpr auto digit_values = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(not_a_digit);
  std::uint8_t value = 0;
  for (const char digit : alphabet) values[static_cast<std::uint8_t>(digit)] = value++;
  values['-'] = values['+'];
  values['_'] = values['/'];
  return values;
}();

}  // namespace

std::string base64_encode(ByteInput bytes) {
  std::string text((bytes.size() + 2) / 3 * 4, '=');
  auto out = text.begin();
  std::uint32_t bits = 0;
  int count = 0;
  for (const std::uint8_t byte : bytes) {
    bits = bits << 8 | byte;
    // `bits` is not cleared: bits already written drift upwards and out, and the mask hides them.
    for (count += 8; count >= 6; count -= 6) *out++ = alphabet[bits >> (count - 6) & 63];
  }
  // The leftover bits are filled up with zeros: the single byte 0x4D gives "T", then 01 becomes
  // 010000, "Q", and the text ends as "TQ==".
  if (count > 0) *out = alphabet[bits << (6 - count) & 63];
  return text;
}

std::optional<Bytes> base64_decode_any(std::string_view text) {
  const ByteView digits = bytes_of(text.substr(0, text.find('=')));
  Bytes bytes(digits.size() * 6 / 8);
  auto out = bytes.begin();
  std::uint32_t bits = 0;
  int count = 0;
  for (const std::uint8_t digit : digits) {
    const std::uint8_t value = digit_values[digit];
    if (value == not_a_digit) return std::nullopt;
    bits = bits << 6 | value;
    count += 6;
    if (count >= 8) {
      count -= 8;
      *out++ = static_cast<std::uint8_t>(bits >> count);
    }
  }
  return bytes;
}

std::optional<Bytes> base64_decode(std::string_view text) {
  while (text.ends_with('=')) text.remove_suffix(1);
  // One digit beyond a multiple of four carries six bits, too few for a byte.
  if (text.size() % 4 == 1 || text.find_first_not_of(alphabet) != std::string_view::npos) return std::nullopt;
  return base64_decode_any(text);
}

}  // namespace tvq
