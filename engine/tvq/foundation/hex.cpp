/*
 * Turns bytes into hex text and back. The readers all end in `decode_into`, which needs an output
 * of exactly half the text's length.
 */
#include "tvq/foundation/hex.hpp"

#include "tvq/foundation/result.hpp"
#include "tvq/foundation/text.hpp"

namespace tvq {
namespace {

std::optional<int> digit_value(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return std::nullopt;
}

}  // namespace

std::string hex_encode(ByteInput bytes) {
  constexpr std::string_view digits = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());
  for (const std::uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

std::string hex_encode_pair(ByteView a, ByteView b) { return hex_encode(a) + hex_encode(b); }

bool hex::decode_into(std::string_view text, MutableByteView out) {
  if (text.size() != 2 * out.size()) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Only the high digit may be '+': "+a" gives 0x0A, but "a+" is refused.
    const auto high = text[2 * i] == '+' ? 0 : digit_value(text[2 * i]);
    const auto low = digit_value(text[2 * i + 1]);
    // On failure `out` keeps the bytes decoded so far.
    if (!high || !low) return false;
    out[i] = static_cast<std::uint8_t>(*high << 4 | *low);
  }
  return true;
}

std::optional<Bytes> hex::decode(std::string_view text) {
  // Halving rounds down, so "abc" gets room for one byte and `decode_into` then refuses its three
  // digits.
  Bytes bytes(text.size() / 2);
  if (!decode_into(text, bytes)) return std::nullopt;
  return bytes;
}

std::optional<std::string> hex::decode_text(std::string_view text) {
  TVQ_TRY(bytes, decode(text));
  // The parameter does not hide the namespace here, because a name before `::` is looked up only
  // among namespaces and types.
  if (!text::is_utf8(bytes)) return std::nullopt;
  return std::string{text_of(bytes)};
}

}  // namespace tvq
