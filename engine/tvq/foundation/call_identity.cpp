#include "tvq/foundation/call_identity.hpp"

namespace tvq {
namespace {

/// Follows the seed in the hash; the page derives a call's other keys with other bytes.
constexpr std::array<std::uint8_t, 1> signing_purpose{0x01};
constexpr std::size_t id_bytes = 8;

}  // namespace

CallIdentity CallIdentity::from_seed(ByteView seed) {
  Hash secret = crypto::sha256(concat<SecretBytes>(seed, signing_purpose));
  const CallIdentity identity{crypto::SigningKey::from_seed(secret)};
  crypto::wipe(secret);
  return identity;
}

std::string CallIdentity::id_of(ByteView public_key) {
  const Hash digest = crypto::sha256(public_key);
  return hex_encode(ByteView{digest}.first(id_bytes));
}

}  // namespace tvq
