#pragma once

#include "tvq-onion/surb.hpp"

// A message that only its recipient can read, and from which only its recipient learns the sender:
//
//   length of the next three (2) | ephemeral key (32) | the sender's key, sealed (48) | the body, sealed | random
//
// The body is a flag, a reply block if the flag is 1, and the message.
namespace tvq {

using SealedEnvelope = sphinx::Data;

namespace sealed {

/// The two keys, the body's flag and its tag.
constexpr std::size_t min_length = 2 * DhPublicKey::size() + 2 * crypto::tag_size + 1;
constexpr std::size_t max_message = SealedEnvelope::size() - sizeof(std::uint16_t) - min_length;
constexpr std::size_t max_message_with_surb = max_message - Surb::encoded_size;

}  // namespace sealed

struct OpenedEnvelope {
  /// The onion key, whose secret the sender has proved to hold.
  DhPublicKey sender;
  Bytes message;
  std::optional<Surb> surb;
};

[[nodiscard]] OnionResult<SealedEnvelope> seal_envelope(crypto::KeyView sender_secret, const DhPublicKey& recipient,
                                                        const std::optional<Surb>& surb, ByteView message,
                                                        RandomSource& random);

[[nodiscard]] OnionResult<OpenedEnvelope> open_sealed_envelope(crypto::KeyView own_secret, ByteView envelope);

}  // namespace tvq
