#include "tvq/groups/gossip.hpp"

namespace tvq {
namespace {

Bytes signing_input(const GossipMessage& message) {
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

std::uint64_t GossipMessage::id() const { return load_big_endian<std::uint64_t>(crypto::blake3(signature, author)); }

Bytes GossipMessage::encode() const { return WireWriter{}.raw(author).raw(topic).bytes(body).raw(signature).take(); }

Decoded<GossipMessage> GossipMessage::decode(ByteView bytes) {
  WireReader in{bytes};
  GossipMessage message;
  TVQ_ASSIGN(message.author, in.fixed<IdentityKey>());
  TVQ_ASSIGN(message.topic, in.fixed<ConvId>());
  TVQ_ASSIGN(message.body, in.owned_bytes(max_body));
  TVQ_ASSIGN(message.signature, in.fixed<Signature>());
  if (!in.at_end()) return std::unexpected(DecodeError::Malformed);
  return message;
}

std::optional<GossipMessage> GossipMessage::decode_checked(ByteView bytes, std::uint64_t expected_id) {
  TVQ_TRY(message, decode(bytes));
  if (message.id() != expected_id || !message.verify()) return std::nullopt;
  return message;
}

}  // namespace tvq
