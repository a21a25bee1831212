/*
 * Signs a device's initial tree key with its identity and turns the result, public or secret, into
 * bytes and back. Fresh and decoded secrets both end in `build`, so the secret form leaves the
 * package out and it is derived again. Public bytes enter through `decode_verified`, which picks a
 * form for `decode` and then checks the signature.
 */
#include "tvq/groups/key_package.hpp"

namespace tvq {
namespace {

constexpr std::size_t classic_size = DhPublicKey::size() + IdentityKey::size() + Signature::size();

std::optional<KeyPackageSecrets> read_secrets(WireReader in) {
  NodeSecret init_secret;
  TVQ_ASSIGN(init_secret.dh, in.fixed<Secret<32>>());
  TVQ_TRY(identity_seed, in.fixed<Secret<32>>());
  // Two 32-byte secrets come first; bytes after those 64 must form the ML-KEM seed, and if there
  // are none the secret stays classic.
  if (!in.at_end()) TVQ_ASSIGN(init_secret.kem_seed, crypto::MlKemSeed::from(in.rest()));
  return KeyPackage::build(init_secret, crypto::SigningKey::from_seed(identity_seed));
}

}  // namespace

KeyPackageSecrets KeyPackage::generate(const crypto::SigningKey& identity, RandomSource& random) {
  return build(NodeSecret::generate(GroupSuite::Hybrid, random), identity);
}

KeyPackageSecrets KeyPackage::build(const NodeSecret& init_secret, const crypto::SigningKey& identity) {
  KeyPackage package{init_secret.public_key(), identity.public_key()};
  package.signature = identity.sign(package.signing_input());
  return {init_secret, identity, std::move(package)};
}

Bytes KeyPackage::signing_input() const {
  // The label follows the form of the key, so a signature made for one form does not verify for
  // the other.
  const std::string_view label = init_key.is_hybrid() ? "tvq/v2/mls-kp" : "tvq/v1/mls-kp";
  return concat(label, init_key.dh(), init_key.kem());
}

bool KeyPackage::verify() const { return crypto::ed25519_verify(identity, signing_input(), signature); }

Bytes KeyPackage::encode() const { return concat(init_key.dh(), identity, signature, init_key.kem()); }

Decoded<KeyPackage> KeyPackage::decode(WireReader& in, GroupSuite suite) {
  TVQ_TRY(dh, in.fixed<DhPublicKey>());
  TVQ_TRY(identity, in.fixed<IdentityKey>());
  TVQ_TRY(signature, in.fixed<Signature>());
  TVQ_TRY(kem, in.raw(suite == GroupSuite::Hybrid ? crypto::mlkem768_public_key_size : 0));
  return KeyPackage{HybridPublicKey{dh, kem}, identity, signature};
}

GroupResult<KeyPackage> KeyPackage::decode_verified(ByteView bytes) {
  WireReader in{bytes};
  // 128 bytes (32 + 32 + 64) mean classic. Any other length is read as hybrid, so it has to hold
  // exactly 1,184 bytes more.
  auto package = decode(in, bytes.size() == classic_size ? GroupSuite::Classic : GroupSuite::Hybrid);
  if (!package || !in.at_end() || !package->verify()) return std::unexpected(GroupError::Malformed);
  return std::move(*package);
}

SecretBytes KeyPackageSecrets::encode() const {
  auto bytes = concat<SecretBytes>(init_secret.dh, identity.seed());
  if (init_secret.kem_seed) append(bytes, *init_secret.kem_seed);
  return bytes;
}

GroupResult<KeyPackageSecrets> KeyPackageSecrets::decode(ByteView bytes) {
  return or_malformed(read_secrets(WireReader{bytes}));
}

}  // namespace tvq
