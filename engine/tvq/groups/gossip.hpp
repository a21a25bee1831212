#pragma once

#include "tvq/foundation/crypto/curve.hpp"
#include "tvq/foundation/wire.hpp"

namespace tvq {

/// A message that members pass on to each other, signed by its author so that it does not matter who brought it.
struct GossipMessage {
  /// The longest body that decodes.
  static constexpr std::size_t max_body = 262'144;
  /// The longest that can be sent: a relay frame holds the whole encoded message to the same limit.
  static constexpr std::size_t max_relayed_body =
      max_body - (IdentityKey::size() + ConvId::size() + wire::varint_size(max_body) + Signature::size());

  Bytes body;
  IdentityKey author;
  ConvId topic;
  Signature signature;

  /// Nothing for a body above `max_relayed_body`, which every receiver would drop.
  [[nodiscard]] static std::optional<GossipMessage> sign(const crypto::SigningKey& author, const ConvId& topic,
                                                         Bytes body);
  [[nodiscard]] bool verify() const;

  /// By which those who pass it on drop repeats.
  [[nodiscard]] std::uint64_t id() const;

  [[nodiscard]] Bytes encode() const;
  [[nodiscard]] static Decoded<GossipMessage> decode(ByteView bytes);

  /// Nothing unless it decodes, verifies and has the id that it came under.
  [[nodiscard]] static std::optional<GossipMessage> decode_checked(ByteView bytes, std::uint64_t expected_id);
};

/// How group traffic travels between members: a signed gossip message with its id and the number of times that it
/// was passed on. Nothing may follow the message.
struct GroupRelayRecord {
  static constexpr std::uint8_t version = 1;
  static constexpr std::uint8_t kind = 8;

  std::uint64_t id = 0;
  std::uint16_t hops = 0;
  /// The encoded `GossipMessage`.
  Bytes message;

  /// A record as its author first sends it.
  [[nodiscard]] static GroupRelayRecord of(const GossipMessage& message);
  /// The same record one hop further on; the count stops at its largest value.
  [[nodiscard]] GroupRelayRecord passed_on() const;
  /// Nothing unless the message decodes, verifies and has the record's id.
  [[nodiscard]] std::optional<GossipMessage> gossip() const { return GossipMessage::decode_checked(message, id); }

  [[nodiscard]] Bytes encode() const;
  [[nodiscard]] static Decoded<GroupRelayRecord> decode(ByteView bytes);

  bool operator==(const GroupRelayRecord&) const = default;
};

}  // namespace tvq
