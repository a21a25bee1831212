/*
 * Writes a 15-byte code as 24 symbols of five bits, highest bit first, and reads it back. 15 bytes
 * are exactly 120 bits, so no symbol needs padding. The parser finds the prefix, then fills the
 * code bit by bit until it is full.
 */
#include "tvq/foundation/code.hpp"

#include "tvq/foundation/text.hpp"

namespace tvq::code {
namespace {

constexpr std::string_view alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::size_t symbol_bits = 5;
constexpr std::size_t symbol_count = ShortCode::size() * 8 / symbol_bits;
constexpr std::size_t group_size = 4;

// None of these four letters is in the alphabet, so replacing them cannot turn one valid code into
// another.
char undo_look_alike(char letter) {
  if (letter == 'I' || letter == 'L') return '1';
  if (letter == 'O') return '0';
  return letter == 'U' ? 'V' : letter;
}

}  // namespace

std::string format_code(const ShortCode& code) {
  std::string text = "TV";
  for (std::size_t symbol = 0; symbol < symbol_count; ++symbol) {
    std::size_t value = 0;
    // Symbols straddle bytes: symbol 1 takes bits 5 to 9, the low three of byte 0 and the top two
    // of byte 1.
    for (std::size_t bit = symbol * symbol_bits; bit < (symbol + 1) * symbol_bits; ++bit) {
      value = value << 1 | (code[bit / 8] >> (7 - bit % 8) & 1);
    }
    if (symbol % group_size == 0) text += '-';
    text += alphabet[value];
  }
  return text;
}

std::optional<ShortCode> parse_code(std::string_view typed) {
  const std::string upper = text::to_upper(typed);
  std::size_t start = upper.find("TV-");
  if (start == std::string::npos) start = upper.find("TV ");
  if (start == std::string::npos) return std::nullopt;

  ShortCode code;
  std::size_t bit = 0;
  for (const char letter : std::string_view{upper}.substr(start + 3)) {
    if (letter == ' ' || letter == '-') continue;
    const std::size_t value = alphabet.find(undo_look_alike(letter));
    if (value == std::string_view::npos) return std::nullopt;
    // Bits are only ever set here, so `code` has to start out as zeros.
    for (std::size_t shift = symbol_bits; shift-- > 0; ++bit) code[bit / 8] |= (value >> shift & 1) << (7 - bit % 8);
    // Returning at the last bit leaves any text after the code unread; running out of letters
    // earlier means failure.
    if (bit == symbol_count * symbol_bits) return code;
  }
  return std::nullopt;
}

}  // namespace tvq::code
