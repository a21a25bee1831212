/*
 * Decodes, measures, cuts and maps UTF-8 text on top of ICU. Checking, counting, trimming and
 * clipping by characters share one helper that moves a byte position over one character or one
 * ill-formed sequence, so they agree on where characters begin. Views returned here point into the
 * caller's text and must not outlive it.
 */
#include "tvq/foundation/text.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tvq::text {
namespace {

constexpr char32_t replacement = 0xFFFD;

/// Steps over one character; nothing for an ill-formed sequence.
std::optional<char32_t> next_char(std::string_view text, std::size_t& position) {
  UChar32 character = 0;
  // Moves `position` forward even when the bytes are ill-formed, so the loops that call this come
  // to an end on broken input.
  U8_NEXT(text.data(), position, text.size(), character);
  if (character < 0) return std::nullopt;
  return static_cast<char32_t>(character);
}

using CaseMapping = void(const char*, std::uint32_t, icu::StringPiece, icu::ByteSink&, icu::Edits*, UErrorCode&);

std::string map_case(std::string_view text, CaseMapping* map) {
  std::string mapped;
  icu::StringByteSink sink{&mapped};
  UErrorCode status = U_ZERO_ERROR;
  // Output goes through the sink because a mapping can change the length: ŉ takes two bytes, its
  // upper case ʼN three.
  map("", 0, icu::StringPiece{text}, sink, nullptr, status);
  return mapped;
}

}  // namespace

bool is_utf8(ByteInput bytes) {
  for (std::size_t position = 0; position < bytes.size();) {
    if (!next_char(text_of(bytes), position)) return false;
  }
  return true;
}

std::string lossy(ByteInput bytes) {
  if (is_utf8(bytes)) return std::string{text_of(bytes)};
  std::string text;
  for (const char32_t character : code_points(text_of(bytes))) append_code_point(text, character);
  return text;
}

std::u32string code_points(std::string_view text) {
  std::u32string characters;
  for (std::size_t position = 0; position < text.size();) characters += next_char(text, position).value_or(replacement);
  return characters;
}

void append_code_point(std::string& text, char32_t character) {
  // The unchecked append below would encode such values as they are; replacing them keeps the text
  // valid and the encoding within four bytes.
  if (character > UCHAR_MAX_VALUE || U_IS_SURROGATE(character)) character = replacement;
  std::array<char, U8_MAX_LENGTH> encoded{};
  std::size_t length = 0;
  U8_APPEND_UNSAFE(encoded, length, character);
  text.append(encoded.data(), length);
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t position = 0; position < text.size(); ++count) next_char(text, position);
  return count;
}

std::string_view clip_chars(std::string_view text, std::size_t limit) {
  std::size_t position = 0;
  for (; limit > 0 && position < text.size(); --limit) next_char(text, position);
  return text.substr(0, position);
}

std::string_view clip_bytes(std::string_view text, std::size_t limit) {
  // After this test `limit` is the index of the first byte cut off. While that is a trail byte,
  // the cut moves back: for "aé" (61 C3 A9) and limit 2, A9 moves it to 1, leaving "a".
  if (text.size() <= limit) return text;
  while (limit > 0 && U8_IS_TRAIL(text[limit])) --limit;
  return text.substr(0, limit);
}

std::string_view trim(std::string_view text) {
  // Starting both at the end makes text of nothing but white space give an empty view. For " a b "
  // they finish at 1 and 4, giving "a b".
  std::size_t first = text.size();
  std::size_t last = text.size();
  for (std::size_t position = 0; position < text.size();) {
    const std::size_t start = position;
    if (is_whitespace(next_char(text, position).value_or(replacement))) continue;
    first = std::min(first, start);
    last = position;
  }
  return text.substr(first, last - first);
}

std::string to_lower(std::string_view text) { return map_case(text, &icu::CaseMap::utf8ToLower); }
std::string to_upper(std::string_view text) { return map_case(text, &icu::CaseMap::utf8ToUpper); }

bool is_whitespace(char32_t character) { return u_isUWhiteSpace(static_cast<UChar32>(character)); }
bool is_control(char32_t character) { return u_charType(static_cast<UChar32>(character)) == U_CONTROL_CHAR; }

bool is_alphanumeric(char32_t character) {
  const auto point = static_cast<UChar32>(character);
  // The mask covers more than decimal digits: ½ counts too.
  return u_isUAlphabetic(point) || (U_GET_GC_MASK(point) & U_GC_N_MASK) != 0;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  // "a,,b" gives "a", "" and "b". Empty text gives one empty piece, as the rest is pushed even
  // when nothing remains.
  for (std::size_t end = text.find(separator); end != std::string_view::npos; end = text.find(separator)) {
    pieces.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  pieces.push_back(text);
  return pieces;
}

}  // namespace tvq::text
