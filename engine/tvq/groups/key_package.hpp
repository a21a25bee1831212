#pragma once

#include "tvq/foundation/crypto/curve.hpp"
#include "tvq/groups/tree_kem.hpp"

namespace tvq {

struct KeyPackageSecrets;

/// What a device hands to a member who is to add it: its first leaf key, signed by its identity.
struct KeyPackage {
  HybridPublicKey init_key;
  IdentityKey identity;
  Signature signature;

  /// A fresh hybrid package.
  [[nodiscard]] static KeyPackageSecrets generate(const crypto::SigningKey& identity, RandomSource& random);

  /// The same secrets always give the same package.
  [[nodiscard]] static KeyPackageSecrets build(const NodeSecret& init_secret, const crypto::SigningKey& identity);

  [[nodiscard]] Bytes signing_input() const;
  [[nodiscard]] bool verify() const;

  /// The X25519 key, the identity, the signature, then the encapsulation key if there is one: 128 or 1,312 bytes.
  [[nodiscard]] Bytes encode() const;
  [[nodiscard]] static GroupResult<KeyPackage> decode_verified(ByteView bytes);

  /// Reads the form of that suite and leaves the signature to the caller.
  [[nodiscard]] static Decoded<KeyPackage> decode(WireReader& in, GroupSuite suite);

  friend bool operator==(const KeyPackage&, const KeyPackage&) = default;
};

/// What the device keeps until its welcome arrives.
struct KeyPackageSecrets {
  NodeSecret init_secret;
  crypto::SigningKey identity;
  KeyPackage package;

  /// The X25519 secret, the identity's seed, then the ML-KEM seed if there is one: 64 or 128 bytes.
  [[nodiscard]] SecretBytes encode() const;
  [[nodiscard]] static GroupResult<KeyPackageSecrets> decode(ByteView bytes);
};

}  // namespace tvq
