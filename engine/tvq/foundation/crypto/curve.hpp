#pragma once

#include "tvq/foundation/crypto/hash.hpp"

namespace tvq::crypto {

[[nodiscard]] DhPublicKey x25519_public(KeyView secret);

/// Nothing for a peer key of small order, which would make the result all zeros.
[[nodiscard]] std::optional<Secret<32>> x25519_shared(KeyView secret, const DhPublicKey& peer);

/// An Ed25519 key pair.
class SigningKey {
 public:
  [[nodiscard]] static SigningKey from_seed(KeyView seed);

  [[nodiscard]] Signature sign(ByteInput message) const;
  [[nodiscard]] const IdentityKey& public_key() const { return public_key_; }
  [[nodiscard]] Secret<32> seed() const { return secret_.slice<0, 32>(); }

 private:
  SigningKey() = default;

  Secret<64> secret_;
  IdentityKey public_key_;
};

/// The strict form: keys and signature points of small order, and scalars that are not canonical, are refused.
[[nodiscard]] bool ed25519_verify(const IdentityKey& key, ByteInput message, ByteView signature);

}  // namespace tvq::crypto
