#pragma once

#include "tvq/foundation/fixed_bytes.hpp"

namespace tvq {

/// An Ed25519 public key: a device, an account root, or whoever else signs.
using IdentityKey = FixedBytes<32, struct IdentityKeyTag>;
/// An Ed25519 signature.
using Signature = FixedBytes<64, struct SignatureTag>;
/// An X25519 public key.
using DhPublicKey = FixedBytes<32, struct DhPublicKeyTag>;
/// A 32-byte digest.
using Hash = FixedBytes<32, struct HashTag>;

/// A conversation: a one-to-one chat or a group.
using ConvId = FixedBytes<16, struct ConvIdTag>;
/// A message, or the receipt that stands for it.
using MessageId = FixedBytes<16, struct MessageIdTag>;
using InviteId = FixedBytes<16, struct InviteIdTag>;
/// Names a pre-shared key in a handshake.
using PskId = FixedBytes<16, struct PskIdTag>;
/// Known to two peers: a relay joins whoever binds the same key, and their hole punching meets under it.
using BindingKey = FixedBytes<32, struct BindingKeyTag>;
using FileId = FixedBytes<32, struct FileIdTag>;
/// Names a ratchet by the secret that it was started from. All zeros stands for none.
using RatchetSessionId = FixedBytes<16, struct RatchetSessionIdTag>;

}  // namespace tvq
