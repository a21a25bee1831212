#pragma once

#include "tvq/session/symmetric_state.hpp"

// Three messages in the shape of Noise XX, with an ML-KEM-768 encapsulation beside the first X25519 exchange:
//
//   -> versions, suites, e, KEM key
//   <- version, suite, e, KEM ciphertext, sealed identity proof, sealed payload
//   -> sealed identity proof, sealed payload
//
// Any identity that proves itself is accepted: whether it is the one that was meant is for the caller to check.
namespace tvq {

/// The suites that this machine offers, fastest first.
[[nodiscard]] std::vector<Suite> suite_preference();

struct HandshakeOutcome {
  Bytes message3;  ///< For the initiator to send; empty at the responder.
  Bytes peer_payload;
  Secret<32> first_key;   ///< The initiator sends with it.
  Secret<32> second_key;  ///< The responder sends with it.
  Hash transcript;
  Secret<32> exporter;  ///< Binds later keys to this session.
  IdentityKey peer_identity;
  Suite suite = Suite::ChaCha20Poly1305;
};

/// What the responder keeps between messages 2 and 3.
struct ResponderState {
  SymmetricState symmetric;
  Secret<32> ephemeral;
};

struct HandshakeResponse {
  Bytes message2;
  ResponderState state;
};

/// The initiator's side of a handshake. Neither side's completion changes its state, so a forged message leaves the
/// handshake open for the genuine one.
class HandshakeState {
 public:
  /// `suites` is in order of preference. Both sides need the same prologue and the same pre-shared key.
  [[nodiscard]] static HandshakeState new_initiator(const crypto::SigningKey& identity, std::span<const Suite> suites,
                                                    ByteInput prologue, const std::optional<Secret<32>>& psk,
                                                    RandomSource& random);

  /// Once only: a resend repeats the same bytes.
  [[nodiscard]] Bytes write_message1();

  [[nodiscard]] HandshakeResult<HandshakeOutcome> complete_initiator(ByteView message2, ByteView payload = {}) const;

  /// Picks the first suite of the initiator's that is among `suites`.
  [[nodiscard]] static HandshakeResult<HandshakeResponse> respond(const crypto::SigningKey& identity,
                                                                  std::span<const Suite> suites, ByteInput prologue,
                                                                  const std::optional<Secret<32>>& psk,
                                                                  ByteView message1, ByteView payload,
                                                                  RandomSource& random);

  [[nodiscard]] static HandshakeResult<HandshakeOutcome> complete_responder(const ResponderState& state,
                                                                            ByteView message3);

 private:
  HandshakeState(const crypto::SigningKey& identity, std::span<const Suite> suites, SymmetricState symmetric,
                 RandomSource& random);

  std::vector<Suite> offered_;
  SymmetricState symmetric_;
  Secret<32> ephemeral_;
  crypto::MlKemSeed kem_seed_;
  crypto::SigningKey identity_;
  bool message1_written_ = false;
};

namespace handshake {

/// A static X25519 key, signed over the transcript by the identity that it belongs to.
struct IdentityProof {
  DhPublicKey static_key;
  IdentityKey identity;
  Signature signature;

  [[nodiscard]] Bytes encode() const { return concat(static_key, identity, signature); }
};

[[nodiscard]] IdentityProof identity_proof(const Hash& transcript, const crypto::SigningKey& identity);
[[nodiscard]] HandshakeResult<IdentityProof> check_identity_proof(const Hash& transcript, ByteView proof);

}  // namespace handshake
}  // namespace tvq
