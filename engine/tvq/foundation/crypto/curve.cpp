/*
 * Wraps libsodium's X25519 and Ed25519 in types of fixed size, which leaves the length of a
 * signature as the one size to check at run time.
 */
#include "tvq/foundation/crypto/curve.hpp"

#include <sodium.h>

namespace tvq::crypto {

DhPublicKey x25519_public(KeyView secret) {
  DhPublicKey key;
  crypto_scalarmult_curve25519_base(key.data(), secret.data());
  return key;
}

std::optional<Secret<32>> x25519_shared(KeyView secret, const DhPublicKey& peer) {
  Secret<32> shared;
  if (crypto_scalarmult_curve25519(shared.data(), secret.data(), peer.data()) != 0) return std::nullopt;
  return shared;
}

SigningKey SigningKey::from_seed(KeyView seed) {
  SigningKey key;
  // libsodium's 64-byte secret is the seed followed by the public key, which is why `seed()` can
  // cut it from the front.
  crypto_sign_ed25519_seed_keypair(key.public_key_.data(), key.secret_.data(), seed.data());
  return key;
}

Signature SigningKey::sign(ByteInput message) const {
  Signature signature;
  crypto_sign_ed25519_detached(signature.data(), nullptr, message.data(), message.size(), secret_.data());
  return signature;
}

bool ed25519_verify(const IdentityKey& key, ByteInput message, ByteView signature) {
  // The length goes first, because libsodium reads 64 signature bytes without being told how many
  // there are.
  return signature.size() == Signature::size() &&
         crypto_sign_ed25519_verify_detached(signature.data(), message.data(), message.size(), key.data()) == 0;
}

}  // namespace tvq::crypto
