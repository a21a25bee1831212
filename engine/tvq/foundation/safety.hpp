#pragma once

#include "tvq/foundation/ids.hpp"

namespace tvq {

/// Twelve groups of five digits that two people compare; the same whichever of them comes first. A party's extra
/// bytes are the BLAKE3 hash of its account's root ML-DSA key, or empty when its account is not known.
[[nodiscard]] std::string safety_number(const IdentityKey& key_a, ByteView extra_a, const IdentityKey& key_b,
                                        ByteView extra_b);

/// Kept when the user verifies a contact, to notice later that the number has changed.
[[nodiscard]] Hash safety_attestation_hash(ByteInput number);

}  // namespace tvq
