#pragma once

#include <string>
#include <vector>

#include "tvq-call/edge/keys.hpp"
#include "tvq-call/stage.hpp"
#include "tvq/foundation/call_identity.hpp"

// The records that a host's page signs, for the engine to check.
namespace tvq::test {

inline constexpr const char* meeting = "meeting-1";

[[nodiscard]] CallIdentity call_identity(std::uint8_t number);

[[nodiscard]] call::SuccessionCert signed_link(const CallIdentity& signer, double version,
                                               const std::vector<CallIdentity>& successors);

/// Signs the link anew after a change.
void sign(call::SuccessionCert& link, const CallIdentity& signer);

/// A stage with the host as its only publisher, at sender index 0.
[[nodiscard]] call::StageContent stage_of(const CallIdentity& host, std::uint64_t version);

[[nodiscard]] call::StageCard signed_card(const CallIdentity& signer, const call::StageContent& content);

/// A base key with every byte the same.
[[nodiscard]] inline SecretBytes base_key(std::uint8_t byte) { return SecretBytes(32, byte); }

}  // namespace tvq::test
