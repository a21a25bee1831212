#pragma once

#include <optional>
#include <utility>

#include "tvq/foundation/crypto/hash.hpp"
#include "tvq/foundation/random.hpp"

struct evp_cipher_ctx_st;

namespace tvq {

/// The AEAD that two peers agree on; a big-endian u16 on the wire.
enum class Suite : std::uint16_t { ChaCha20Poly1305 = 1, Aes256Gcm = 2 };

[[nodiscard]] constexpr std::optional<Suite> suite_from(std::uint16_t number) {
  const Suite suite{number};
  return suite == Suite::ChaCha20Poly1305 || suite == Suite::Aes256Gcm ? std::optional{suite} : std::nullopt;
}

namespace crypto {

/// A sealed message is its ciphertext followed by a tag of this size.
constexpr std::size_t tag_size = 16;

using Nonce = std::array<std::uint8_t, 12>;
using ExtendedNonce = FixedBytes<24, struct ExtendedNonceTag>;

/// Four zero bytes, then the counter big-endian. A counter must never repeat under one key.
[[nodiscard]] Nonce counter_nonce(std::uint64_t counter);

/// One key of one AEAD, prepared once and used for many messages, by one thread at a time.
class AeadKey {
 public:
  AeadKey(Suite suite, KeyView key);

  [[nodiscard]] static AeadKey chacha20_poly1305(KeyView key) { return {Suite::ChaCha20Poly1305, key}; }
  [[nodiscard]] static AeadKey aes128_gcm(std::span<const std::uint8_t, 16> key);

  /// `out` is `tag_size` longer than the plaintext, and may start where the plaintext starts.
  void seal_into(const Nonce& nonce, ByteInput associated, ByteView plaintext, MutableByteView out) const;

  /// `out` is `tag_size` shorter than `sealed`, and may start where it starts. On failure `out` holds no plaintext.
  [[nodiscard]] bool open_into(const Nonce& nonce, ByteInput associated, ByteView sealed, MutableByteView out) const;

  [[nodiscard]] Bytes seal(const Nonce& nonce, ByteInput associated, ByteInput plaintext) const;

  /// `open<SecretBytes>` when the plaintext holds keys.
  template <class Buffer = Bytes>
  [[nodiscard]] std::optional<Buffer> open(const Nonce& nonce, ByteInput associated, ByteView sealed) const {
    if (sealed.size() < tag_size) return std::nullopt;
    Buffer plaintext(sealed.size() - tag_size);
    if (!open_into(nonce, associated, sealed, plaintext)) return std::nullopt;
    return plaintext;
  }

 private:
  /// OpenSSL's AES-GCM state, holding the key schedule; empty for ChaCha20-Poly1305.
  class GcmContext {
   public:
    GcmContext() = default;
    explicit GcmContext(ByteView key);
    GcmContext(const GcmContext& other);
    GcmContext(GcmContext&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    GcmContext& operator=(GcmContext other) noexcept;
    ~GcmContext();

    [[nodiscard]] evp_cipher_ctx_st* get() const { return state_; }

   private:
    evp_cipher_ctx_st* state_ = nullptr;
  };

  explicit AeadKey(GcmContext context) : gcm_(std::move(context)) {}

  std::optional<Secret<32>> chacha_key_;
  GcmContext gcm_;
};

[[nodiscard]] inline Bytes aead_seal(const AeadKey& key, std::uint64_t counter, ByteInput associated,
                                     ByteInput plaintext) {
  return key.seal(counter_nonce(counter), associated, plaintext);
}

template <class Buffer = Bytes>
[[nodiscard]] std::optional<Buffer> aead_open(const AeadKey& key, std::uint64_t counter, ByteInput associated,
                                              ByteView sealed) {
  return key.open<Buffer>(counter_nonce(counter), associated, sealed);
}

/// ChaCha20-Poly1305 under a random counter, which travels in front as 8 big-endian bytes.
[[nodiscard]] Bytes seal_counter_prefixed(KeyView key, ByteInput associated, ByteInput plaintext, RandomSource& random);
[[nodiscard]] std::optional<Bytes> open_counter_prefixed(KeyView key, ByteInput associated, ByteView data);

/// XChaCha20-Poly1305, whose nonce is long enough to be drawn at random.
[[nodiscard]] Bytes xchacha_seal(KeyView key, const ExtendedNonce& nonce, ByteInput associated, ByteInput plaintext);
[[nodiscard]] std::optional<SecretBytes> xchacha_open(KeyView key, const ExtendedNonce& nonce, ByteInput associated,
                                                      ByteView sealed);

}  // namespace crypto
}  // namespace tvq
