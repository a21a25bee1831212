/*
 * Drops control and direction characters from a text and stops once `max_chars` others are kept,
 * so the limit counts the code points that remain, not bytes or what was dropped.
 */
#include "tvq-mesh/clean_text.hpp"

#include "tvq/foundation/text.hpp"

namespace tvq::mesh {
namespace {

bool changes_direction(char32_t character) {
  return (character >= 0x202A && character <= 0x202E) || (character >= 0x2066 && character <= 0x2069);
}

}  // namespace

std::string clean_text(std::string_view text, std::size_t max_chars) {
  std::string clean;
  std::size_t kept = 0;
  for (const char32_t character : text::code_points(text)) {
    if (text::is_control(character) || changes_direction(character)) continue;
    if (kept++ == max_chars) break;
    text::append_code_point(clean, character);
  }
  return clean;
}

}  // namespace tvq::mesh
