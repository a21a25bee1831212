#pragma once

#include "tvq-ratchet/skipped_keys.hpp"
#include "tvq/foundation/crypto.hpp"
#include "tvq/foundation/result.hpp"

namespace tvq {

enum class RatchetError : std::uint8_t {
  BadFormat = 0,
  UnsupportedFormat = 1,
  SuiteMismatch = 2,
  DecryptFailed = 3,
  OldMessage = 4,  ///< Already opened, or its key has been given up.
  TooManySkipped = 5,
  MissingKemKey = 6,
  NotReady = 7,  ///< The initiator cannot send before it has heard from the responder.
  CounterExhausted = 8,
};

template <class T>
using RatchetResult = std::expected<T, RatchetError>;

/// An ML-KEM encapsulation key, or a ciphertext made for one, under the number that the key's owner gave it.
struct KemItem {
  std::uint32_t key_id = 0;
  Bytes bytes;
};

/// The post-quantum side of a ratchet. Each side advertises a one-time key; the other encapsulates to it.
struct KemState {
  struct OwnKey {
    std::uint32_t id = 0;
    crypto::MlKemSeed seed;
  };

  std::uint32_t interval = 0;  ///< Sending steps from one encapsulation to the next; 0 for none at all.
  std::uint32_t steps_since = 0;
  std::uint32_t next_own_id = 0;
  std::vector<OwnKey> own_keys;     ///< Those that the peer may still encapsulate to.
  std::optional<KemItem> peer_key;  ///< Advertised by the peer and not used yet.
  std::optional<std::uint32_t> last_encapsulated_id;
  // Every header of the current sending chain repeats these two, since any of its messages may be the first to arrive.
  std::optional<KemItem> advertised_key;
  std::optional<KemItem> ciphertext;
};

/// The keys of one direction.
struct RatchetChain {
  std::optional<Secret<32>> chain_key;
  std::optional<Secret<32>> header_key;
  Secret<32> next_header_key;
  std::uint32_t next_number = 0;
};

/// All of a ratchet but its skipped keys: small enough to be copied, tried on a message and thrown away.
struct RatchetCore {
  Suite suite = Suite::ChaCha20Poly1305;
  Hash associated_data;
  Secret<32> root_key;
  Secret<32> own_secret;
  DhPublicKey own_public;
  std::optional<DhPublicKey> peer_public;
  RatchetChain sending;
  RatchetChain receiving;
  std::uint32_t previous_chain_length = 0;
  KemState kem;
  std::uint64_t root_steps = 0;
  std::uint64_t kem_steps = 0;  ///< The root steps that mixed in a KEM secret.
};

struct RatchetState {
  RatchetCore core;
  SkippedKeys skipped;
};

/// The saved form, which begins with "TVR1".
[[nodiscard]] SecretBytes encode_ratchet_state(const RatchetState& state);
[[nodiscard]] RatchetResult<RatchetState> decode_ratchet_state(ByteView saved);

}  // namespace tvq
