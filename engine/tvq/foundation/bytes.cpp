/*
 * Runs libsodium's short keyed hash under a key drawn at the first call, so a hash value means
 * nothing outside the running process.
 */
#include "tvq/foundation/bytes.hpp"

#include <sodium.h>

namespace tvq {

std::size_t table_hash(ByteView bytes) {
  static const auto key = [] {
    std::array<std::uint8_t, crypto_shorthash_KEYBYTES> fresh{};
    crypto_shorthash_keygen(fresh.data());
    return fresh;
  }();
  std::array<std::uint8_t, crypto_shorthash_BYTES> digest{};
  crypto_shorthash(digest.data(), bytes.data(), bytes.size(), key.data());
  return load_big_endian<std::uint64_t>(digest);
}

}  // namespace tvq
