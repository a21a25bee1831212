#pragma once

#include "tvq/foundation/crypto.hpp"
#include "tvq/foundation/result.hpp"

// What the layers of an onion packet are made with.
namespace tvq {

enum class OnionError : std::uint8_t {
  Malformed = 0,  ///< A wrong length, hop count or command.
  BadMac = 1,
  Replay = 2,
  BadKey = 3,      ///< An X25519 key of small order.
  BadPayload = 4,  ///< The payload was altered on its way.
  AeadFailure = 5,
  UnknownReply = 6,
  NotRelaying = 7,
  TooLong = 9,
};

template <class T>
using OnionResult = std::expected<T, OnionError>;

/// The four subkeys of the payload cipher.
using LionessKey = Secret<128>;
using ReplayTag = FixedBytes<16, struct ReplayTagTag>;

/// What one hop and the packet's maker share.
struct HopKeys {
  Secret<32> rho;  ///< Hides the routing information.
  Secret<32> mu;   ///< Authenticates it.
  LionessKey pi;
  ReplayTag tag;
};

[[nodiscard]] HopKeys derive_hop_keys(const Secret<32>& shared);

/// The scalar by which a hop turns the `alpha` that it got into the next hop's.
[[nodiscard]] Secret<32> blinding_factor(const DhPublicKey& alpha, const Secret<32>& shared);

/// X25519, with `BadKey` for a result of all zeros.
[[nodiscard]] OnionResult<Secret<32>> onion_dh(crypto::KeyView scalar, const DhPublicKey& point);

/// XORs in the key's BLAKE3 output from byte `position` on.
void keystream_xor(crypto::KeyView key, std::uint64_t position, MutableByteView data);

/// LIONESS, a cipher whose block is the whole payload: a change of any bit garbles all of it. A block of 32 bytes or
/// fewer is left as it is.
void lioness_encrypt(const LionessKey& key, MutableByteView block);
void lioness_decrypt(const LionessKey& key, MutableByteView block);

}  // namespace tvq
