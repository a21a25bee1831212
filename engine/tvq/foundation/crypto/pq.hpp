#pragma once

#include "tvq/foundation/crypto/hash.hpp"

// Post-quantum keys are stored only as their seeds and expanded when they are used.
namespace tvq::crypto {

constexpr std::size_t mlkem768_public_key_size = 1184;
constexpr std::size_t mlkem768_ciphertext_size = 1088;

/// d followed by z, the inputs of key generation in FIPS 203.
using MlKemSeed = Secret<64>;

struct MlKemKeyPair {
  Bytes encapsulation_key;
  Secret<2400> decapsulation_key;

  /// Nothing for a wrong length. Any other wrong ciphertext gives a secret that its sender does not have.
  [[nodiscard]] std::optional<Secret<32>> decapsulate(ByteView ciphertext) const;
};

struct Encapsulation {
  Bytes ciphertext;
  Secret<32> shared;
};

[[nodiscard]] MlKemKeyPair mlkem768_keypair_from_seed(const MlKemSeed& seed);
[[nodiscard]] Bytes mlkem768_public_key(const MlKemSeed& seed);

/// Deterministic in `randomness`. Nothing for a key of the wrong length or with a coefficient out of range.
[[nodiscard]] std::optional<Encapsulation> mlkem768_encapsulate(ByteView public_key, KeyView randomness);
[[nodiscard]] std::optional<Secret<32>> mlkem768_decapsulate(const MlKemSeed& seed, ByteView ciphertext);

}  // namespace tvq::crypto

/// ML-DSA-65 (FIPS 204).
namespace tvq::pqsig {

constexpr std::size_t public_key_size = 1952;
constexpr std::size_t signature_size = 3309;

struct SigningKey {
  Secret<32> seed;
  Secret<4032> expanded;
  Bytes verifying_key;
};

[[nodiscard]] SigningKey keypair_from_seed(crypto::KeyView seed);
[[nodiscard]] inline const Bytes& public_key(const SigningKey& key) { return key.verifying_key; }

/// The deterministic variant. The context is a label of at most 255 bytes.
[[nodiscard]] Bytes sign(const SigningKey& key, ByteInput message, ByteInput context);
[[nodiscard]] bool verify(ByteView verifying_key, ByteInput message, ByteView signature, ByteInput context);

}  // namespace tvq::pqsig
