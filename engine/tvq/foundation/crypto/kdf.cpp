/*
 * Derives keys from key material with OpenSSL's HKDF and from passcodes with the Argon2 library. A
 * failure is fatal in the first and an empty result in the second.
 */
#include "tvq/foundation/crypto/kdf.hpp"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "tvq/foundation/result.hpp"

namespace tvq::crypto {
namespace {

// The result only points at `name` and `bytes`, so both must last until the derivation is done;
// `nothing` is static for the same reason.
OSSL_PARAM bytes_param(const char* name, ByteView bytes) {
  // OpenSSL takes a null pointer for "not given", which is not the same as empty.
  static constexpr std::uint8_t nothing = 0;
  const std::uint8_t* start = bytes.empty() ? &nothing : bytes.data();
  return OSSL_PARAM_construct_octet_string(name, const_cast<std::uint8_t*>(start), bytes.size());
}

}  // namespace

void hkdf_into(ByteInput salt, ByteInput key_material, ByteInput info, MutableByteView out) {
  static EVP_KDF* const algorithm = EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr);
  // The context is made for each call, so threads share only the fetched algorithm.
  const std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context{EVP_KDF_CTX_new(algorithm),
                                                                          &EVP_KDF_CTX_free};
  const std::array params{
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
      bytes_param(OSSL_KDF_PARAM_SALT, salt),
      bytes_param(OSSL_KDF_PARAM_KEY, key_material),
      bytes_param(OSSL_KDF_PARAM_INFO, info),
      OSSL_PARAM_construct_end(),
  };
  // HKDF can expand to 255 blocks of 32 bytes; asking for more fails here.
  if (EVP_KDF_derive(context.get(), out.data(), out.size(), params.data()) != 1) fatal("hkdf length");
}

std::optional<Secret<32>> argon2id(ByteInput passcode, ByteInput salt, const Argon2Cost& cost) {
  Secret<32> key;
  // The library wants passes before memory, the reverse of the order in `Argon2Cost`; swapping
  // them would still compile.
  if (argon2id_hash_raw(cost.passes, cost.memory_kib, cost.lanes, passcode.data(), passcode.size(), salt.data(),
                        salt.size(), key.data(), key.size()) != ARGON2_OK) {
    return std::nullopt;
  }
  return key;
}

}  // namespace tvq::crypto
