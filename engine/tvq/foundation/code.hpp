#pragma once

#include "tvq/foundation/fixed_bytes.hpp"

namespace tvq {

/// What a user reads out or types to name an invite.
using ShortCode = FixedBytes<15, struct ShortCodeTag>;

namespace code {

/// "TV" and six groups of four symbols from Crockford's base-32 alphabet, each after a dash.
[[nodiscard]] std::string format_code(const ShortCode& code);

/// Forgives case, blanks, look-alike letters, and text before and after the code.
[[nodiscard]] std::optional<ShortCode> parse_code(std::string_view typed);

}  // namespace code
}  // namespace tvq
