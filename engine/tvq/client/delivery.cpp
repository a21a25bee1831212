#include "tvq/client/delivery.hpp"

namespace tvq {

MessageId receipt_id(ByteInput label, const MessageId& message) {
  return crypto::blake3_derive_key<MessageId>("tvq/v1/receipt-id", label, message);
}

bool is_ratcheted(std::uint8_t tag) {
  constexpr std::array tags{msg::Chat::tag,      msg::Delivered::tag, msg::Read::tag,
                            msg::FileOffer::tag, msg::PushToken::tag, msg::SyncRecord::tag};
  return std::ranges::count(tags, tag) > 0;
}

Delivery::Delivery(Context& context, const Contacts& contacts, Sessions& sessions)
    : context_(context),
      contacts_(contacts),
      sessions_(sessions),
      ratchets_(RatchetStore::load(*context.store, context.own_key(), context.random)) {}

bool Delivery::can_reach(const IdentityKey& peer) const {
  return sessions_.has_connection(peer) && contacts_.contains(peer);
}

bool Delivery::send_to_peer(const IdentityKey& peer, const PeerMessage& message) {
  return send_encoded(peer, message.encode());
}

bool Delivery::send_encoded(const IdentityKey& peer, ByteView message) {
  if (!can_reach(peer)) return false;
  const std::optional<Bytes> envelope = seal(peer, message);
  return sessions_.send_frame(peer, stream::messages, envelope ? ByteView{*envelope} : message);
}

std::optional<Bytes> Delivery::seal(const IdentityKey& peer, ByteView message) {
  if (message.size() < 2 || !is_ratcheted(message[1])) return std::nullopt;
  TVQ_TRY(ciphertext, ratchets_.encrypt(peer, message));
  return PeerMessage{msg::RatchetMessage{std::move(ciphertext)}}.encode();
}

void Delivery::acknowledge(Instant now, const IdentityKey& peer, const MessageId& id) {
  send_or_deposit(now, peer, receipt_id("dlv", id), msg::Delivered{id});
}

void Delivery::send_or_deposit(Instant /*now*/, const IdentityKey& peer, const MessageId& /*item*/,
                               const PeerMessage& message) {
  send_to_peer(peer, message);
}

std::optional<Secret<32>> Delivery::starting_secret(const IdentityKey& peer) const {
  const node::SessionUp* session = sessions_.handshake(peer);
  const Contact* contact = contacts_.find(peer);
  if (!session || !contact) return std::nullopt;
  return ratchet_secret(session->exporter, contact->secret);
}

void Delivery::send_ratchet_hello(const IdentityKey& peer) {
  send_to_peer(peer, msg::RatchetHello{ratchets_.session_id(peer)});
}

void Delivery::on_ratchet_hello(const IdentityKey& peer, const msg::RatchetHello& hello) {
  if (context_.own_key() > peer || (!hello.session.is_zero() && hello.session == ratchets_.session_id(peer))) return;
  const auto secret = starting_secret(peer);
  if (!secret) return;
  RatchetStore::Start start = ratchets_.begin(peer, *secret);
  send_to_peer(peer, msg::RatchetInit{start.session_id, start.offer.dh_key, std::move(start.offer.kem_key)});
}

bool Delivery::on_ratchet_init(const IdentityKey& peer, const msg::RatchetInit& init) {
  if (context_.own_key() < peer || init.session == ratchets_.session_id(peer)) return false;
  TVQ_TRY_OR(secret, false, starting_secret(peer));
  if (!ratchets_.accept(peer, secret, {init.session, {init.pq_key, init.ratchet_key}})) return false;
  send_empty_envelope(peer);
  return true;
}

std::optional<PeerMessage> Delivery::open_envelope(const IdentityKey& peer, const msg::RatchetMessage& envelope) {
  TVQ_TRY(opened, ratchets_.decrypt(peer, envelope.ciphertext));
  if (opened.established) send_empty_envelope(peer);
  TVQ_TRY(inner, PeerMessage::decode(opened.plaintext));
  if (!is_ratcheted(inner.tag())) return std::nullopt;
  return inner;
}

void Delivery::send_empty_envelope(const IdentityKey& peer) {
  if (auto ciphertext = ratchets_.encrypt(peer, {})) send_to_peer(peer, msg::RatchetMessage{std::move(*ciphertext)});
}

}  // namespace tvq
