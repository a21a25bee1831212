/*
 * Hashes with the BLAKE3 library, and with OpenSSL for SHA-256 and SHA-1. A `Blake3` starts in one
 * of three modes and is fed by `update`; reading leaves its state unchanged, so it can be read
 * again elsewhere or fed further. The OpenSSL digests are done in one call.
 */
#include "tvq/foundation/crypto/hash.hpp"

#include <openssl/evp.h>

#include "tvq/foundation/result.hpp"

namespace tvq::crypto {
namespace {

template <class Digest>
Digest digest_with(const EVP_MD* algorithm, ByteView data) {
  Digest digest;
  // No size is passed for the output: OpenSSL writes the algorithm's full digest, so `Digest` must
  // have room for it.
  if (EVP_Digest(data.data(), data.size(), digest.data(), nullptr, algorithm, nullptr) != 1) fatal("digest");
  return digest;
}

}  // namespace

Blake3::Blake3() { blake3_hasher_init(&state_); }

// In the keyed modes the state contains key material.
Blake3::~Blake3() { wipe({reinterpret_cast<std::uint8_t*>(&state_), sizeof state_}); }

Blake3 Blake3::keyed(KeyView key) {
  Blake3 hasher;
  blake3_hasher_init_keyed(&hasher.state_, key.data());
  return hasher;
}

Blake3 Blake3::derive_key(std::string_view context) {
  Blake3 hasher;
  // The raw form takes a length, as a `string_view` need not end in a null character.
  blake3_hasher_init_derive_key_raw(&hasher.state_, context.data(), context.size());
  return hasher;
}

Blake3& Blake3::update(ByteInput data) {
  blake3_hasher_update(&state_, data.data(), data.size());
  return *this;
}

void Blake3::read(MutableByteView out, std::uint64_t position) const {
  blake3_hasher_finalize_seek(&state_, position, out.data(), out.size());
}

void Blake3::xor_into(MutableByteView data, std::uint64_t position) const {
  Secret<1024> stream;
  // 2,500 bytes from position 0 are done in reads at 0, 1,024 and 2,048, the last of 452 bytes.
  while (!data.empty()) {
    const std::size_t count = std::min(data.size(), stream.size());
    read({stream.data(), count}, position);
    std::transform(data.data(), data.data() + count, stream.data(), data.data(), std::bit_xor<std::uint8_t>{});
    data = data.subspan(count);
    position += count;
  }
}

Hash sha256(ByteInput data) {
  static const EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return digest_with<Hash>(algorithm, data);
}

Sha1Digest sha1(ByteInput data) {
  static const EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return digest_with<Sha1Digest>(algorithm, data);
}

}  // namespace tvq::crypto
