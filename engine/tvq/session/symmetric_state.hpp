#pragma once

#include "tvq/foundation/crypto.hpp"
#include "tvq/foundation/result.hpp"

namespace tvq {

/// The first three are those of `DecodeError`.
enum class HandshakeError : std::uint8_t {
  Truncated = 0,
  Malformed = 1,
  TooLong = 3,
  UnsupportedVersion = 4,
  UnsupportedSuite = 5,    ///< No suite in common, or the answer names one that does not exist.
  SuiteNotOffered = 6,     ///< The answer names a suite that the initiator did not offer.
  DecryptFailed = 7,       ///< Tampering, or the two sides differ in prologue or pre-shared key.
  BadSignature = 8,        ///< The identity proof does not verify.
  KeyAgreementFailed = 9,  ///< A point of small order, or a KEM key that does not decode.
  WrongState = 10,
};

template <class T>
using HandshakeResult = std::expected<T, HandshakeError>;

/// The transcript hash and the key schedule of a handshake, which both sides advance in step.
class SymmetricState {
 public:
  struct Split {
    Secret<32> first_key;
    Secret<32> second_key;
    Secret<32> exporter;
  };

  explicit SymmetricState(ByteInput prologue);

  void mix_hash(ByteView data);
  void mix_key(crypto::KeyView input);
  void set_suite(Suite suite) { suite_ = suite; }

  /// A key must have been mixed in.
  [[nodiscard]] Bytes encrypt_and_hash(ByteView plaintext);
  [[nodiscard]] HandshakeResult<Bytes> decrypt_and_hash(ByteView ciphertext);

  [[nodiscard]] Split split() const;
  [[nodiscard]] const Hash& transcript() const { return transcript_; }
  [[nodiscard]] Suite suite() const { return suite_; }

 private:
  Secret<32> chaining_key_;
  Hash transcript_;
  std::optional<Secret<32>> key_;
  std::uint64_t nonce_ = 0;
  Suite suite_ = Suite::ChaCha20Poly1305;
};

}  // namespace tvq
