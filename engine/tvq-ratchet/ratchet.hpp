#pragma once

#include "tvq-ratchet/state.hpp"

// The double ratchet with header encryption. Some of its steps also mix an ML-KEM-768 secret into the root key.
// No call that fails changes the state.
namespace tvq {

constexpr std::size_t max_ratchet_plaintext = 1 << 20;

/// Both sides must agree on all of it, the order of the identities included.
struct RatchetParams {
  Secret<32> shared_secret;
  IdentityKey first_identity;
  IdentityKey second_identity;
  std::uint32_t kem_interval = 0;
  Suite suite = Suite::ChaCha20Poly1305;
};

/// What the initiator sends to the responder.
struct RatchetOffer {
  Bytes kem_key;
  DhPublicKey dh_key;

  friend bool operator==(const RatchetOffer&, const RatchetOffer&) = default;
};

/// What the initiator keeps until the responder's first message comes.
struct RatchetInitKeys {
  crypto::MlKemSeed kem_seed;
  Secret<32> dh_secret;

  [[nodiscard]] RatchetOffer offer() const;
};

[[nodiscard]] RatchetInitKeys new_initiator_keys(RandomSource& random);

/// The initiator can send once it has opened a message; the responder at once.
[[nodiscard]] RatchetState ratchet_init_initiator(const RatchetParams& params, const RatchetInitKeys& keys);
[[nodiscard]] RatchetResult<RatchetState> ratchet_init_responder(const RatchetParams& params, const RatchetOffer& offer,
                                                                 RandomSource& random);

[[nodiscard]] RatchetResult<Bytes> ratchet_encrypt(RatchetState& state, ByteView plaintext, RandomSource& random);
[[nodiscard]] RatchetResult<Bytes> ratchet_decrypt(RatchetState& state, ByteView message, RandomSource& random);

}  // namespace tvq
