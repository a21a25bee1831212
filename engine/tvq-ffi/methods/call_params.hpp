#pragma once

#include "tvq-ffi/methods/method.hpp"

// Parameters of the call, swarm and edge methods, which refuse a bad one with "BAD" and its name.
namespace tvq::ffi {

[[nodiscard]] Refusal bad_param(std::string_view name);

/// A string that must be there.
[[nodiscard]] Result<std::string> required_text(const Json& params, std::string_view name);

/// 32 bytes as 64 hex digits, or base64 of any length.
[[nodiscard]] Result<SecretBytes> required_key32(const Json& params, std::string_view name);

}  // namespace tvq::ffi
