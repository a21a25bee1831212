/*
 * Chains the handshake's inputs into a running hash and a chaining key, from which the message
 * keys, and at the end the session keys, are derived.
 */
#include "tvq/session/symmetric_state.hpp"

namespace tvq {
namespace {

constexpr std::string_view protocol_name = "TVQ/1 XXhybrid X25519+MLKEM768 BLAKE3 HKDF-SHA256";

}  // namespace

SymmetricState::SymmetricState(ByteInput prologue)
    : chaining_key_(crypto::blake3<Secret<32>>(protocol_name)), transcript_(crypto::blake3(protocol_name)) {
  mix_hash(prologue);
}

void SymmetricState::mix_hash(ByteView data) {
  // The length keeps the boundaries between inputs distinct: "ab" then "c" hashes differently from
  // "a" then "bc".
  transcript_ = crypto::blake3(transcript_, big_endian(std::uint64_t{data.size()}), data);
}

void SymmetricState::mix_key(crypto::KeyView input) {
  const auto keys = crypto::hkdf64(chaining_key_, input, "tvq/v1/mix-key");
  chaining_key_ = keys.slice<0, 32>();
  key_ = keys.slice<32, 32>();
  // The count can restart because the key has just been replaced.
  nonce_ = 0;
}

Bytes SymmetricState::encrypt_and_hash(ByteView plaintext) {
  if (!key_) fatal("handshake has no key");
  // The associated data is the transcript before this ciphertext joins it, so both sides must have
  // mixed the same data in the same order.
  Bytes ciphertext = crypto::aead_seal({suite_, *key_}, nonce_++, transcript_, plaintext);
  mix_hash(ciphertext);
  return ciphertext;
}

HandshakeResult<Bytes> SymmetricState::decrypt_and_hash(ByteView ciphertext) {
  if (!key_) return std::unexpected(HandshakeError::WrongState);
  TVQ_TRY_OR(plaintext, std::unexpected(HandshakeError::DecryptFailed),
             crypto::aead_open({suite_, *key_}, nonce_, transcript_, ciphertext));
  // Reached only after authentication; a rejected ciphertext leaves nonce and transcript as they
  // were.
  ++nonce_;
  mix_hash(ciphertext);
  return plaintext;
}

SymmetricState::Split SymmetricState::split() const {
  const auto keys = crypto::hkdf64(chaining_key_, {}, "tvq/v1/split");
  return {keys.slice<0, 32>(), keys.slice<32, 32>(), crypto::hkdf32(chaining_key_, {}, "tvq/v2/exporter")};
}

}  // namespace tvq
