// The only file that knows which library implements ML-KEM and ML-DSA.
#include "tvq/foundation/crypto/pq.hpp"

#include "tvq/foundation/result.hpp"

extern "C" {
#include <crypto_kem/ml-kem-768/clean/kem.h>
#include <crypto_sign/ml-dsa-65/clean/api.h>
}

namespace tvq {
namespace {

/// The library's ML-DSA takes no seed, only random bytes: while one of these lives, they are the 32 that it holds.
class SuppliedRandomness {
 public:
  // Keeps a view and no copy, so the bytes must outlive this object. A second one on the same
  // thread would replace the first.
  explicit SuppliedRandomness(crypto::KeyView value) { current = value; }
  SuppliedRandomness(const SuppliedRandomness&) = delete;
  // Drops bytes that were not asked for, so that no later call can pick them up.
  ~SuppliedRandomness() { current = {}; }

  // The library asks through a plain C function with no context argument, so the bytes reach it by
  // way of the thread.
  static inline thread_local ByteView current;
};

/// The modulus check of FIPS 203 section 7.2, which the library leaves to its caller.
bool coefficients_in_range(ByteView public_key) {
  // These bytes pack 768 coefficients of 12 bits, two in every three bytes. The rest of the key is
  // no coefficient and is not looked at.
  constexpr std::size_t packed_size = 1152;
  constexpr unsigned modulus = 3329;
  for (std::size_t i = 0; i < packed_size; i += 3) {
    // The bytes 01 2D 00 give 0xD01, which is 3329 and refused, and 0x002, which is in range.
    const unsigned first = public_key[i] | (public_key[i + 1] & 0x0FU) << 8;
    const unsigned second = public_key[i + 1] >> 4 | public_key[i + 2] << 4;
    if (first >= modulus || second >= modulus) return false;
  }
  return true;
}

}  // namespace

extern "C" int PQCLEAN_randombytes(std::uint8_t* out, std::size_t count) {
  // Taking the bytes away lets them serve one request only; a second request finds nothing and is
  // fatal instead of getting the same bytes again.
  const ByteView supplied = std::exchange(SuppliedRandomness::current, {});
  if (supplied.size() != count) fatal("post-quantum library asked for randomness that was not supplied");
  std::ranges::copy(supplied, out);
  return 0;
}

namespace crypto {

MlKemKeyPair mlkem768_keypair_from_seed(const MlKemSeed& seed) {
  MlKemKeyPair pair{.encapsulation_key = Bytes(mlkem768_public_key_size)};
  // The `derand` form takes its seed as an argument, so ML-KEM needs no `SuppliedRandomness`.
  PQCLEAN_MLKEM768_CLEAN_crypto_kem_keypair_derand(pair.encapsulation_key.data(), pair.decapsulation_key.data(),
                                                   seed.data());
  return pair;
}

Bytes mlkem768_public_key(const MlKemSeed& seed) { return mlkem768_keypair_from_seed(seed).encapsulation_key; }

std::optional<Encapsulation> mlkem768_encapsulate(ByteView public_key, KeyView randomness) {
  // The size is tested first because the range check indexes the key without looking at its
  // length.
  if (public_key.size() != mlkem768_public_key_size || !coefficients_in_range(public_key)) return std::nullopt;
  Encapsulation result{.ciphertext = Bytes(mlkem768_ciphertext_size)};
  PQCLEAN_MLKEM768_CLEAN_crypto_kem_enc_derand(result.ciphertext.data(), result.shared.data(), public_key.data(),
                                               randomness.data());
  return result;
}

std::optional<Secret<32>> MlKemKeyPair::decapsulate(ByteView ciphertext) const {
  if (ciphertext.size() != mlkem768_ciphertext_size) return std::nullopt;
  Secret<32> shared;
  // A forged ciphertext of the right size does not fail: ML-KEM then yields an unrelated secret,
  // and the mismatch shows only when that secret is used.
  PQCLEAN_MLKEM768_CLEAN_crypto_kem_dec(shared.data(), ciphertext.data(), decapsulation_key.data());
  return shared;
}

std::optional<Secret<32>> mlkem768_decapsulate(const MlKemSeed& seed, ByteView ciphertext) {
  // Expands the whole key pair on each call; `MlKemKeyPair::decapsulate` avoids that for repeated
  // use.
  return mlkem768_keypair_from_seed(seed).decapsulate(ciphertext);
}

}  // namespace crypto

namespace pqsig {

SigningKey keypair_from_seed(crypto::KeyView seed) {
  SigningKey key{.seed = Secret<32>::from_prefix(seed), .verifying_key = Bytes(public_key_size)};
  // Must be a named object, as a temporary would be gone before the library asks for its bytes.
  const SuppliedRandomness supplied{seed};
  PQCLEAN_MLDSA65_CLEAN_crypto_sign_keypair(key.verifying_key.data(), key.expanded.data());
  return key;
}

Bytes sign(const SigningKey& key, ByteInput message, ByteInput context) {
  static constexpr std::array<std::uint8_t, 32> deterministic{};
  // Signing asks for 32 bytes as well. Supplying the same ones each time makes the signature
  // depend on key, message and context alone.
  const SuppliedRandomness supplied{deterministic};
  Bytes signature(signature_size);
  std::size_t length = 0;
  // The library refuses a context of more than 255 bytes, which is fatal here, so callers must
  // keep within that.
  if (PQCLEAN_MLDSA65_CLEAN_crypto_sign_signature_ctx(signature.data(), &length, message.data(), message.size(),
                                                      context.data(), context.size(), key.expanded.data()) != 0) {
    fatal("ctx < 255 B");
  }
  return signature;
}

bool verify(ByteView verifying_key, ByteInput message, ByteView signature, ByteInput context) {
  // The library is given no length for the key, so it is checked here; the signature's length is
  // passed along.
  return verifying_key.size() == public_key_size &&
         PQCLEAN_MLDSA65_CLEAN_crypto_sign_verify_ctx(signature.data(), signature.size(), message.data(),
                                                      message.size(), context.data(), context.size(),
                                                      verifying_key.data()) == 0;
}

}  // namespace pqsig
}  // namespace tvq
