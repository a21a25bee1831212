/*
 * Seals and opens messages, with libsodium for the ChaCha20 family and OpenSSL for AES-GCM. An
 * `AeadKey` holds either a ChaCha key or an OpenSSL context with its key already set, and
 * `seal_into` and `open_into` choose the library by whether the ChaCha key is present. The AES
 * path is a fixed sequence on that one context: nonce, associated data, text, then the tag. Even
 * the const methods therefore change shared state. A failure while sealing is fatal, while a
 * message that does not open is reported to the caller.
 */
#include "tvq/foundation/crypto/aead.hpp"

#include <climits>

#include <openssl/evp.h>
#include <sodium.h>

#include "tvq/foundation/result.hpp"

namespace tvq::crypto {
namespace {

constexpr std::size_t counter_size = sizeof(std::uint64_t);

/// Starts a message under the key that the context already holds and runs `input` through it.
bool gcm_process(EVP_CIPHER_CTX* context, bool encrypt, const Nonce& nonce, ByteView associated, ByteView input,
                 std::uint8_t* out) {
  // A null `to` is how OpenSSL is told that the input is associated data. Empty input is skipped,
  // and a length beyond `INT_MAX` fails because it would not survive the cast.
  const auto feed = [context](std::uint8_t* to, ByteView from) {
    int written = 0;
    return from.empty() || (from.size() <= INT_MAX &&
                            EVP_CipherUpdate(context, to, &written, from.data(), static_cast<int>(from.size())) == 1);
  };
  // Passing no cipher and no key keeps the key schedule and sets only the nonce and direction. One
  // context can serve both directions because GCM runs the block cipher forwards in either.
  return EVP_CipherInit_ex(context, nullptr, nullptr, nullptr, nonce.data(), encrypt ? 1 : 0) == 1 &&
         feed(nullptr, associated) && feed(out, input);
}

// GCM holds no text back, so the final call writes nothing and one spare byte is enough. When
// decrypting, this is the call that compares the tag.
bool gcm_finish(EVP_CIPHER_CTX* context) {
  std::uint8_t unused = 0;
  int written = 0;
  return EVP_CipherFinal_ex(context, &unused, &written) == 1;
}

}  // namespace

Nonce counter_nonce(std::uint64_t counter) {
  Nonce nonce{};
  // Counter 1 gives eleven zero bytes and then 0x01.
  std::ranges::copy(big_endian(counter), nonce.end() - counter_size);
  return nonce;
}

AeadKey::GcmContext::GcmContext(ByteView key) : state_(EVP_CIPHER_CTX_new()) {
  // Fetched once per process, so that preparing a key does not repeat the lookup.
  static const EVP_CIPHER* const aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
  static const EVP_CIPHER* const aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  // Any size but 16 is read as 32 bytes; the callers pass views whose types fix the size at one or
  // the other.
  if (state_ == nullptr ||
      EVP_EncryptInit_ex(state_, key.size() == 16 ? aes128 : aes256, nullptr, key.data(), nullptr) != 1) {
    fatal("aead key");
  }
}

// Each copy needs a context of its own: a shared pointer would mix up messages in progress and be
// freed twice. An empty context stays empty.
AeadKey::GcmContext::GcmContext(const GcmContext& other) {
  if (other.state_ == nullptr) return;
  state_ = EVP_CIPHER_CTX_new();
  if (state_ == nullptr || EVP_CIPHER_CTX_copy(state_, other.state_) != 1) fatal("aead key");
}

// The parameter is already a copy or a moved value; after the swap its destructor frees the old
// context.
AeadKey::GcmContext& AeadKey::GcmContext::operator=(GcmContext other) noexcept {
  std::swap(state_, other.state_);
  return *this;
}

AeadKey::GcmContext::~GcmContext() { EVP_CIPHER_CTX_free(state_); }

AeadKey::AeadKey(Suite suite, KeyView key) {
  if (suite == Suite::ChaCha20Poly1305) {
    chacha_key_ = Secret<32>::from_prefix(key);
  } else {
    gcm_ = GcmContext{key};
  }
}

AeadKey AeadKey::aes128_gcm(std::span<const std::uint8_t, 16> key) { return AeadKey{GcmContext{key}}; }

void AeadKey::seal_into(const Nonce& nonce, ByteInput associated, ByteView plaintext, MutableByteView out) const {
  // Checked before anything is written, since the libraries are not told how large `out` is.
  if (out.size() != plaintext.size() + tag_size) fatal("aead encrypt");
  // libsodium appends the tag itself. OpenSSL has it ready only after the final call, so it is
  // fetched last into the end of `out`.
  if (chacha_key_) {
    crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), nullptr, plaintext.data(), plaintext.size(),
                                              associated.data(), associated.size(), nullptr, nonce.data(),
                                              chacha_key_->data());
  } else if (!gcm_process(gcm_.get(), true, nonce, associated, plaintext, out.data()) || !gcm_finish(gcm_.get()) ||
             EVP_CIPHER_CTX_ctrl(gcm_.get(), EVP_CTRL_AEAD_GET_TAG, tag_size, out.last<tag_size>().data()) != 1) {
    fatal("aead encrypt");
  }
}

bool AeadKey::open_into(const Nonce& nonce, ByteInput associated, ByteView sealed, MutableByteView out) const {
  // Also refuses input shorter than a tag, as the right-hand side is at least 16.
  if (sealed.size() != out.size() + tag_size) return false;
  if (chacha_key_) {
    return crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), nullptr, nullptr, sealed.data(), sealed.size(),
                                                     associated.data(), associated.size(), nonce.data(),
                                                     chacha_key_->data()) == 0;
  }
  // OpenSSL's control call wants a mutable pointer, though it only reads the tag. Decrypting in
  // place leaves the tag intact, because it lies past the end of `out`.
  auto* const tag = const_cast<std::uint8_t*>(sealed.last<tag_size>().data());
  const bool authentic = gcm_process(gcm_.get(), false, nonce, associated, sealed.first(out.size()), out.data()) &&
                         EVP_CIPHER_CTX_ctrl(gcm_.get(), EVP_CTRL_AEAD_SET_TAG, tag_size, tag) == 1 &&
                         gcm_finish(gcm_.get());
  // GCM writes plaintext before the tag has been compared, so a failed message has to be erased
  // again.
  if (!authentic) wipe(out);
  return authentic;
}

Bytes AeadKey::seal(const Nonce& nonce, ByteInput associated, ByteInput plaintext) const {
  Bytes sealed(plaintext.size() + tag_size);
  seal_into(nonce, associated, plaintext, sealed);
  return sealed;
}

Bytes seal_counter_prefixed(KeyView key, ByteInput associated, ByteInput plaintext, RandomSource& random) {
  const std::uint64_t counter = random.next_u64();
  return concat(big_endian(counter), aead_seal(AeadKey::chacha20_poly1305(key), counter, associated, plaintext));
}

std::optional<Bytes> open_counter_prefixed(KeyView key, ByteInput associated, ByteView data) {
  // Protects the 8-byte read below. Data of 8 to 23 bytes passes here but is refused by `open`, as
  // less than a tag remains.
  if (data.size() < counter_size) return std::nullopt;
  return aead_open(AeadKey::chacha20_poly1305(key), load_big_endian<std::uint64_t>(data), associated,
                   data.subspan(counter_size));
}

Bytes xchacha_seal(KeyView key, const ExtendedNonce& nonce, ByteInput associated, ByteInput plaintext) {
  Bytes sealed(plaintext.size() + tag_size);
  crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), nullptr, plaintext.data(), plaintext.size(),
                                             associated.data(), associated.size(), nullptr, nonce.data(), key.data());
  return sealed;
}

std::optional<SecretBytes> xchacha_open(KeyView key, const ExtendedNonce& nonce, ByteInput associated,
                                        ByteView sealed) {
  // Without this the unsigned subtraction below would wrap round to a huge size.
  if (sealed.size() < tag_size) return std::nullopt;
  SecretBytes plaintext(sealed.size() - tag_size);
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plaintext.data(), nullptr, nullptr, sealed.data(), sealed.size(),
                                                 associated.data(), associated.size(), nonce.data(), key.data()) != 0) {
    return std::nullopt;
  }
  return plaintext;
}

}  // namespace tvq::crypto
