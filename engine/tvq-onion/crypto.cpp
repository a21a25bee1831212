#include "tvq-onion/crypto.hpp"

#include <functional>

namespace tvq {
namespace {

constexpr std::size_t left_size = 32;

void stream_round(Secret<32> subkey, MutableByteView block) {
  std::ranges::transform(subkey, block.first<left_size>(), subkey.begin(), std::bit_xor<std::uint8_t>{});
  keystream_xor(subkey, 0, block.subspan(left_size));
}

void hash_round(const Secret<32>& subkey, MutableByteView block) {
  crypto::Blake3::keyed(subkey).update(block.subspan(left_size)).xor_into(block.first<left_size>());
}

}  // namespace

HopKeys derive_hop_keys(const Secret<32>& shared) {
  const auto keys = crypto::hkdf<Secret<208>>("tvq-onion/v1/hop", shared, "rho|mu|pi|tag");
  return {keys.slice<0, 32>(), keys.slice<32, 32>(), keys.slice<64, 128>(),
          ReplayTag::from_prefix(keys.slice<192, 16>())};
}

Secret<32> blinding_factor(const DhPublicKey& alpha, const Secret<32>& shared) {
  return crypto::blake3_derive_key("tvq-onion/v1/blind", alpha, shared);
}

OnionResult<Secret<32>> onion_dh(crypto::KeyView scalar, const DhPublicKey& point) {
  TVQ_TRY_OR(shared, std::unexpected(OnionError::BadKey), crypto::x25519_shared(scalar, point));
  return shared;
}

void keystream_xor(crypto::KeyView key, std::uint64_t position, MutableByteView data) {
  crypto::Blake3::keyed(key).xor_into(data, position);
}

void lioness_encrypt(const LionessKey& key, MutableByteView block) {
  if (block.size() <= left_size) return;
  stream_round(key.slice<0, 32>(), block);
  hash_round(key.slice<32, 32>(), block);
  stream_round(key.slice<64, 32>(), block);
  hash_round(key.slice<96, 32>(), block);
}

void lioness_decrypt(const LionessKey& key, MutableByteView block) {
  if (block.size() <= left_size) return;
  hash_round(key.slice<96, 32>(), block);
  stream_round(key.slice<64, 32>(), block);
  hash_round(key.slice<32, 32>(), block);
  stream_round(key.slice<0, 32>(), block);
}

}  // namespace tvq
