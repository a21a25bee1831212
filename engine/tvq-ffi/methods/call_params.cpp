/*
 * Reads required parameters from JSON and answers a missing or unreadable one with a refusal that
 * names it.
 */
#include "tvq-ffi/methods/call_params.hpp"

#include "tvq/foundation/base64.hpp"
#include "tvq/foundation/hex.hpp"

namespace tvq::ffi {

Refusal bad_param(std::string_view name) { return engine_error("BAD", std::string{name}); }

Result<std::string> required_text(const Json& params, std::string_view name) {
  const auto text = optional_str(params, name);
  if (!text) return bad_param(name);
  return std::string{*text};
}

Result<SecretBytes> required_key32(const Json& params, std::string_view name) {
  TVQ_TRY(text, required_text(params, name));
  SecretBytes key(32);
  // Hex must be tried first: 64 hex digits are also valid base64, for 48 other bytes. A text that
  // fails as hex goes on to base64.
  if (text.size() == 64 && hex::decode_into(text, key)) return key;
  const auto decoded = base64_decode_any(text);
  if (!decoded) return bad_param(name);
  return SecretBytes(decoded->begin(), decoded->end());
}

}  // namespace tvq::ffi
