#pragma once

#include "tvq/foundation/crypto/curve.hpp"

namespace tvq::crypto {

/// `ed25519_verify` for signatures that come again and again: a record that many nodes hold and hand out, a request
/// sent to several relays in the same second. A success is remembered for the whole process, under a digest of the key,
/// the signature and the message, so that a repeat costs one hash instead of a check. Failures are not remembered.
[[nodiscard]] bool ed25519_verify_remembered(const IdentityKey& key, ByteInput message, ByteView signature);

}  // namespace tvq::crypto
