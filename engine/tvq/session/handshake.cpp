#include "tvq/session/handshake.hpp"

#include "tvq/foundation/wire.hpp"

namespace tvq {
namespace {

using enum HandshakeError;

constexpr std::uint8_t version = 1;

constexpr std::size_t max_version_list = 32;
constexpr std::size_t max_suite_list = 64;
constexpr std::size_t max_clear_payload = 1024;
constexpr std::size_t max_sealed_proof = 512;
constexpr std::size_t max_sealed_payload = 65'536;

/// The same result with its error in the handshake's terms.
template <class T>
HandshakeResult<T> field(Decoded<T> decoded) {
  if (!decoded) return std::unexpected(static_cast<HandshakeError>(decoded.error()));
  return std::move(*decoded);
}

bool contains(std::span<const Suite> suites, Suite suite) { return std::ranges::find(suites, suite) != suites.end(); }

SymmetricState initial_state(ByteInput prologue, const std::optional<Secret<32>>& psk) {
  SymmetricState symmetric{prologue};
  if (psk) symmetric.mix_key(*psk);
  return symmetric;
}

/// An Ed25519 key is never used for Diffie-Hellman; this one stands in for it.
Secret<32> static_secret(const crypto::SigningKey& identity) {
  return crypto::hkdf32("tvq/v1/static-dh", identity.seed(), {});
}

Bytes proof_signing_input(const Hash& transcript, const DhPublicKey& static_key) {
  return concat("tvq/v1/hs-sig", transcript, static_key);
}

HandshakeResult<void> mix_agreement(SymmetricState& symmetric, const Secret<32>& own, const DhPublicKey& peer) {
  TVQ_TRY_OR(shared, std::unexpected(KeyAgreementFailed), crypto::x25519_shared(own, peer));
  symmetric.mix_key(shared);
  return {};
}

/// How messages 2 and 3 end: the sender's proof, then a payload under a key that needs the proven static secret.
HandshakeResult<void> write_authentication(WireWriter& out, SymmetricState& symmetric,
                                           const crypto::SigningKey& identity, const DhPublicKey& peer_ephemeral,
                                           ByteView payload) {
  out.bytes(symmetric.encrypt_and_hash(handshake::identity_proof(symmetric.transcript(), identity).encode()));
  TVQ_CHECK(mix_agreement(symmetric, static_secret(identity), peer_ephemeral));
  out.bytes(symmetric.encrypt_and_hash(payload));
  return {};
}

struct Authentication {
  IdentityKey identity;
  Bytes payload;
};

HandshakeResult<Authentication> read_authentication(WireReader& in, SymmetricState& symmetric,
                                                    const Secret<32>& own_ephemeral) {
  const Hash signed_transcript = symmetric.transcript();
  TVQ_TRY(sealed_proof, field(in.bytes(max_sealed_proof)));
  TVQ_TRY(encoded_proof, symmetric.decrypt_and_hash(sealed_proof));
  TVQ_TRY(proof, handshake::check_identity_proof(signed_transcript, encoded_proof));
  TVQ_CHECK(mix_agreement(symmetric, own_ephemeral, proof.static_key));
  TVQ_TRY(sealed_payload, field(in.bytes(max_sealed_payload)));
  TVQ_TRY(payload, symmetric.decrypt_and_hash(sealed_payload));
  return Authentication{proof.identity, std::move(payload)};
}

HandshakeOutcome conclude(const SymmetricState& symmetric, Authentication peer, Bytes message3) {
  const auto keys = symmetric.split();
  return {.message3 = std::move(message3),
          .peer_payload = std::move(peer.payload),
          .first_key = keys.first_key,
          .second_key = keys.second_key,
          .transcript = symmetric.transcript(),
          .exporter = keys.exporter,
          .peer_identity = peer.identity,
          .suite = symmetric.suite()};
}

HandshakeResult<Suite> choose_suite(ByteView offered, std::span<const Suite> supported) {
  if (offered.size() % sizeof(Suite) != 0) return std::unexpected(Malformed);
  for (; !offered.empty(); offered = offered.subspan(sizeof(Suite))) {
    const Suite suite{load_big_endian<std::uint16_t>(offered)};
    if (contains(supported, suite)) return suite;
  }
  return std::unexpected(UnsupportedSuite);
}

struct Message1 {
  Suite suite;
  DhPublicKey ephemeral;
  ByteView kem_key;
};

HandshakeResult<Message1> read_message1(ByteView message, std::span<const Suite> supported) {
  WireReader in{message};
  TVQ_TRY(versions, field(in.bytes(max_version_list)));
  if (std::ranges::find(versions, version) == versions.end()) return std::unexpected(UnsupportedVersion);
  TVQ_TRY(offered, field(in.bytes(max_suite_list)));
  TVQ_TRY(suite, choose_suite(offered, supported));
  TVQ_TRY(ephemeral, field(in.fixed<DhPublicKey>()));
  TVQ_TRY(kem_key, field(in.raw(crypto::mlkem768_public_key_size)));
  TVQ_CHECK(field(in.bytes(max_clear_payload)));
  if (!in.at_end()) return std::unexpected(Malformed);
  return Message1{suite, ephemeral, kem_key};
}

HandshakeResult<Suite> read_agreed_suite(WireReader& in, std::span<const Suite> offered) {
  TVQ_TRY(agreed_version, field(in.u8()));
  if (agreed_version != version) return std::unexpected(UnsupportedVersion);
  TVQ_TRY(number, field(in.u16()));
  if (!contains(offered, Suite{number})) return std::unexpected(SuiteNotOffered);
  TVQ_TRY_OR(suite, std::unexpected(UnsupportedSuite), suite_from(number));
  return suite;
}

bool has_aes_instructions() {
#ifdef __x86_64__
  return __builtin_cpu_supports("aes");
#else
  return false;
#endif
}

}  // namespace

std::vector<Suite> suite_preference() {
  if (has_aes_instructions()) return {Suite::Aes256Gcm, Suite::ChaCha20Poly1305};
  return {Suite::ChaCha20Poly1305, Suite::Aes256Gcm};
}

HandshakeState::HandshakeState(const crypto::SigningKey& identity, std::span<const Suite> suites,
                               SymmetricState symmetric, RandomSource& random)
    : offered_(suites.begin(), suites.end()),
      symmetric_(std::move(symmetric)),
      ephemeral_(random.bytes32()),
      kem_seed_(random.draw<crypto::MlKemSeed>()),
      identity_(identity) {}

HandshakeState HandshakeState::new_initiator(const crypto::SigningKey& identity, std::span<const Suite> suites,
                                             ByteInput prologue, const std::optional<Secret<32>>& psk,
                                             RandomSource& random) {
  return {identity, suites, initial_state(prologue, psk), random};
}

Bytes HandshakeState::write_message1() {
  WireWriter out;
  out.bytes(big_endian(version)).varint(offered_.size() * sizeof(Suite));
  for (const Suite suite : offered_) out.u16(std::to_underlying(suite));
  out.raw(crypto::x25519_public(ephemeral_)).raw(crypto::mlkem768_public_key(kem_seed_)).bytes({});
  symmetric_.mix_hash(out.view());
  message1_written_ = true;
  return out.take();
}

HandshakeResult<HandshakeResponse> HandshakeState::respond(const crypto::SigningKey& identity,
                                                           std::span<const Suite> suites, ByteInput prologue,
                                                           const std::optional<Secret<32>>& psk, ByteView message1,
                                                           ByteView payload, RandomSource& random) {
  TVQ_TRY(peer, read_message1(message1, suites));
  ResponderState state{initial_state(prologue, psk), random.bytes32()};
  SymmetricState& symmetric = state.symmetric;
  symmetric.mix_hash(message1);

  WireWriter out;
  out.u8(version).u16(std::to_underlying(peer.suite)).raw(crypto::x25519_public(state.ephemeral));
  symmetric.set_suite(peer.suite);
  symmetric.mix_hash(out.view());
  TVQ_CHECK(mix_agreement(symmetric, state.ephemeral, peer.ephemeral));

  TVQ_TRY_OR(kem, std::unexpected(KeyAgreementFailed), crypto::mlkem768_encapsulate(peer.kem_key, random.bytes32()));
  out.raw(kem.ciphertext);
  symmetric.mix_hash(kem.ciphertext);
  symmetric.mix_key(kem.shared);

  TVQ_CHECK(write_authentication(out, symmetric, identity, peer.ephemeral, payload));
  return HandshakeResponse{out.take(), std::move(state)};
}

HandshakeResult<HandshakeOutcome> HandshakeState::complete_initiator(ByteView message2, ByteView payload) const {
  if (!message1_written_) return std::unexpected(WrongState);
  WireReader in{message2};
  TVQ_TRY(suite, read_agreed_suite(in, offered_));
  TVQ_TRY(peer_ephemeral, field(in.fixed<DhPublicKey>()));
  const ByteView opening = in.consumed();
  TVQ_TRY(kem_ciphertext, field(in.raw(crypto::mlkem768_ciphertext_size)));

  SymmetricState symmetric = symmetric_;
  symmetric.set_suite(suite);
  symmetric.mix_hash(opening);
  TVQ_CHECK(mix_agreement(symmetric, ephemeral_, peer_ephemeral));

  symmetric.mix_hash(kem_ciphertext);
  TVQ_TRY_OR(kem_secret, std::unexpected(KeyAgreementFailed), crypto::mlkem768_decapsulate(kem_seed_, kem_ciphertext));
  symmetric.mix_key(kem_secret);

  TVQ_TRY(peer, read_authentication(in, symmetric, ephemeral_));
  WireWriter message3;
  TVQ_CHECK(write_authentication(message3, symmetric, identity_, peer_ephemeral, payload));
  return conclude(symmetric, std::move(peer), message3.take());
}

HandshakeResult<HandshakeOutcome> HandshakeState::complete_responder(const ResponderState& state, ByteView message3) {
  SymmetricState symmetric = state.symmetric;
  WireReader in{message3};
  TVQ_TRY(peer, read_authentication(in, symmetric, state.ephemeral));
  return conclude(symmetric, std::move(peer), {});
}

namespace handshake {

IdentityProof identity_proof(const Hash& transcript, const crypto::SigningKey& identity) {
  const DhPublicKey static_key = crypto::x25519_public(static_secret(identity));
  return {static_key, identity.public_key(), identity.sign(proof_signing_input(transcript, static_key))};
}

HandshakeResult<IdentityProof> check_identity_proof(const Hash& transcript, ByteView proof) {
  WireReader in{proof};
  TVQ_TRY(static_key, field(in.fixed<DhPublicKey>()));
  TVQ_TRY(identity, field(in.fixed<IdentityKey>()));
  TVQ_TRY(signature, field(in.fixed<Signature>()));
  if (!crypto::ed25519_verify(identity, proof_signing_input(transcript, static_key), signature)) {
    return std::unexpected(BadSignature);
  }
  return IdentityProof{static_key, identity, signature};
}

}  // namespace handshake
}  // namespace tvq
