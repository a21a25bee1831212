/*
 * Derives tree node keys from path secrets and seals short messages to a node's public key. `seal`
 * and `open` mirror each other: both reach the same AEAD key through `sealing_key`, from an X25519
 * exchange and, for a hybrid key, an ML-KEM shared secret on top. `node_keys` and
 * `next_path_secret` expand one path secret under different labels, so that a node's keys do not
 * give away the secret of the node above.
 */
#include "tvq/groups/tree_kem.hpp"

#include "tvq/foundation/crypto.hpp"

namespace tvq {
namespace {

/// Each such key seals once, so its nonce is fixed.
crypto::AeadKey sealing_key(const DhPublicKey& ephemeral, const DhPublicKey& recipient, const Secret<32>& dh,
                            const crypto::Encapsulation* kem) {
  // The salt holds both public keys and, with ML-KEM, its ciphertext, which binds the key to this
  // one exchange. `seal` and `open` must pass them in the same order.
  if (kem == nullptr) {
    return crypto::AeadKey::chacha20_poly1305(crypto::hkdf32(concat(ephemeral, recipient), dh, "tvq/v1/tk-hpke"));
  }
  return crypto::AeadKey::chacha20_poly1305(crypto::hkdf32(
      concat(ephemeral, recipient, kem->ciphertext), concat<SecretBytes>(dh, kem->shared), "tvq/v2/tk-hpke-hybrid"));
}

}  // namespace

HybridPublicKey::HybridPublicKey(const DhPublicKey& dh, ByteView kem)
    : dh_(dh), kem_(kem.empty() ? nullptr : std::make_shared<const Bytes>(to_bytes(kem))) {}

void HybridPublicKey::encode(WireWriter& out, GroupSuite suite) const {
  static constexpr std::array<std::uint8_t, crypto::mlkem768_public_key_size> absent{};
  out.raw(dh_);
  if (suite == GroupSuite::Hybrid) out.raw(is_hybrid() ? kem() : absent);
}

Decoded<HybridPublicKey> HybridPublicKey::decode(WireReader& in, GroupSuite suite) {
  TVQ_TRY(dh, in.fixed<DhPublicKey>());
  TVQ_TRY(kem, in.raw(suite == GroupSuite::Hybrid ? crypto::mlkem768_public_key_size : 0));
  return HybridPublicKey{dh, kem};
}

NodeSecret NodeSecret::generate(GroupSuite suite, RandomSource& random) {
  NodeSecret secret{random.bytes32()};
  if (suite == GroupSuite::Hybrid) secret.kem_seed = random.draw<crypto::MlKemSeed>();
  return secret;
}

HybridPublicKey NodeSecret::public_key() const {
  // Without a seed the empty `Bytes` makes the constructor leave `kem_` null, so the key is not
  // hybrid.
  return HybridPublicKey{crypto::x25519_public(dh), kem_seed ? crypto::mlkem768_public_key(*kem_seed) : Bytes{}};
}

namespace TreeKem {

NodeSecret node_keys(const PathSecret& secret, GroupSuite suite) {
  NodeSecret keys{crypto::hkdf32(salt, secret, "node")};
  if (suite == GroupSuite::Hybrid) keys.kem_seed = crypto::hkdf64(salt, secret, "node-kem");
  return keys;
}

// One-way: a node's path secret yields those of the nodes above it, but not of those below.
PathSecret next_path_secret(const PathSecret& secret) { return crypto::hkdf32(salt, secret, "path"); }

std::optional<Bytes> seal(const HybridPublicKey& recipient, ByteInput associated, ByteView plaintext,
                          RandomSource& random) {
  const Secret<32> ephemeral_secret = random.bytes32();
  const DhPublicKey ephemeral = crypto::x25519_public(ephemeral_secret);
  TVQ_TRY(dh, crypto::x25519_shared(ephemeral_secret, recipient.dh()));

  // Stays empty for a classic recipient, so the result then has no ciphertext between the
  // ephemeral key and the AEAD part.
  crypto::Encapsulation kem;
  if (recipient.is_hybrid()) TVQ_ASSIGN(kem, crypto::mlkem768_encapsulate(recipient.kem(), random.bytes32()));
  const auto key = sealing_key(ephemeral, recipient.dh(), dh, recipient.is_hybrid() ? &kem : nullptr);
  return concat(ephemeral, kem.ciphertext, crypto::aead_seal(key, 0, associated, plaintext));
}

std::optional<SecretBytes> open(const NodeSecret& secret, ByteInput associated, ByteView sealed) {
  WireReader in{sealed};
  TVQ_TRY(ephemeral, in.fixed<DhPublicKey>());
  TVQ_TRY(dh, crypto::x25519_shared(secret.dh, ephemeral));

  crypto::Encapsulation kem;
  // The sealed bytes do not say which kind they are. The holder's own seed decides whether a
  // ciphertext is read, so it must match the public key that was sealed to.
  if (secret.kem_seed) {
    TVQ_TRY(ciphertext, in.raw(crypto::mlkem768_ciphertext_size));
    // ML-KEM answers a forged ciphertext of the right length with an unrelated secret, not an
    // error; the mismatch shows only in `aead_open`.
    TVQ_TRY(shared, crypto::mlkem768_decapsulate(*secret.kem_seed, ciphertext));
    kem = {to_bytes(ciphertext), shared};
  }
  const auto key = sealing_key(ephemeral, crypto::x25519_public(secret.dh), dh, secret.kem_seed ? &kem : nullptr);
  return crypto::aead_open<SecretBytes>(key, 0, associated, in.rest());
}

}  // namespace TreeKem
}  // namespace tvq
