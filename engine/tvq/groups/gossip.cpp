/*
 * Signs group messages and wraps them for relaying in two layers. The author signs the inner
 * message once; the outer record adds an id and a hop count that no signature covers, so a relay
 * can raise the count without touching the message. Decoding either layer checks only its form.
 * The signature and the id are checked when the inner message is taken out through decode_checked.
 */
#include "tvq/groups/gossip.hpp"

#include <limits>

namespace tvq {
namespace {

Bytes signing_input(const GossipMessage& message) {
  // The body needs no length here: it comes last, after fields of fixed size.
  return concat("tvq/v1/gossip", message.author, message.topic, message.body);
}

}  // namespace

std::optional<GossipMessage> GossipMessage::sign(const crypto::SigningKey& author, const ConvId& topic, Bytes body) {
  if (body.size() > max_relayed_body) return std::nullopt;
  GossipMessage message{std::move(body), author.public_key(), topic};
  message.signature = author.sign(signing_input(message));
  return message;
}

bool GossipMessage::verify() const { return crypto::ed25519_verify(author, signing_input(*this), signature); }

// The hop count is left out, so copies that came by different routes have the same id.
std::uint64_t GossipMessage::id() const { return load_big_endian<std::uint64_t>(crypto::blake3(signature, author)); }

Bytes GossipMessage::encode() const { return WireWriter{}.raw(author).raw(topic).bytes(body).raw(signature).take(); }

Decoded<GossipMessage> GossipMessage::decode(ByteView bytes) {
  WireReader in{bytes};
  GossipMessage message;
  TVQ_ASSIGN(message.author, in.fixed<IdentityKey>());
  TVQ_ASSIGN(message.topic, in.fixed<ConvId>());
  TVQ_ASSIGN(message.body, in.owned_bytes(max_body));
  TVQ_ASSIGN(message.signature, in.fixed<Signature>());
  // Extra bytes would lie outside the signature and let one message travel in several forms.
  if (!in.at_end()) return std::unexpected(DecodeError::Malformed);
  return message;
}

std::optional<GossipMessage> GossipMessage::decode_checked(ByteView bytes, std::uint64_t expected_id) {
  TVQ_TRY(message, decode(bytes));
  // The id beside the message is unsigned, so it is computed again; otherwise a repeat under
  // another id would pass as new.
  if (message.id() != expected_id || !message.verify()) return std::nullopt;
  return message;
}

GroupRelayRecord GroupRelayRecord::of(const GossipMessage& message) { return {message.id(), 0, message.encode()}; }

GroupRelayRecord GroupRelayRecord::passed_on() const {
  GroupRelayRecord next = *this;
  // At 65,535 the count stays, as wrapping to 0 would make an old record look newly sent.
  if (next.hops < std::numeric_limits<std::uint16_t>::max()) ++next.hops;
  return next;
}

Bytes GroupRelayRecord::encode() const {
  return WireWriter{}.u8(version).u8(kind).u64(id).u16(hops).bytes(message).take();
}

Decoded<GroupRelayRecord> GroupRelayRecord::decode(ByteView bytes) {
  WireReader in{bytes};
  TVQ_TRY(read_version, in.u8());
  TVQ_TRY(read_kind, in.u8());
  if (read_version != version || read_kind != kind) return std::unexpected(DecodeError::Malformed);
  GroupRelayRecord record;
  TVQ_ASSIGN(record.id, in.u64());
  TVQ_ASSIGN(record.hops, in.u16());
  TVQ_ASSIGN(record.message, in.owned_bytes(GossipMessage::max_body));
  if (!in.at_end()) return std::unexpected(DecodeError::Malformed);
  return record;
}

}  // namespace tvq
