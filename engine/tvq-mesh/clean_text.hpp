#pragma once

#include <string>
#include <string_view>

namespace tvq::mesh {

/// A text from a stranger made fit to show: without control characters and those that change the writing direction,
/// and cut to `max_chars` characters.
[[nodiscard]] std::string clean_text(std::string_view text, std::size_t max_chars);

}  // namespace tvq::mesh
