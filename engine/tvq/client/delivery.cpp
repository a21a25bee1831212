/*
 * Sends a message to a peer over the onion network, the session or a mailbox, and runs the
 * exchange that sets up the ratchet sealing it. Outgoing messages pass through send_encoded or
 * leave, and sealing moves the ratchet on, so both make their checks first. The set-up goes hello,
 * start, empty envelope: on_ratchet_hello answers with a start, on_ratchet_init accepts it, and
 * open_envelope completes it. When decryption can no longer follow the peer, start_over asks for
 * the same exchange again.
 */
#include "tvq/client/delivery.hpp"

namespace tvq {
namespace {

/// Deposits may all be lost, and are made anew after every restart. They must leave the ratchet able to catch up.
constexpr std::uint32_t max_unanswered_deposits = 500;

std::uint8_t tag_of(ByteView message) { return message.size() < 2 ? 0 : message[1]; }

}  // namespace

// The id depends on the label and the message id alone, so acknowledging a message twice gives the
// same item, which send_or_deposit can find in items_sent_.
MessageId receipt_id(ByteInput label, const MessageId& message) {
  return crypto::blake3_derive_key<MessageId>("tvq/v1/receipt-id", label, message);
}

// The ratchet's hello, start and envelope are not in this list, so they go as they are, by session
// only, and are not accepted from inside an envelope.
bool is_ratcheted(std::uint8_t tag) {
  constexpr std::array tags{msg::Chat::tag,      msg::Delivered::tag, msg::Read::tag,
                            msg::FileOffer::tag, msg::PushToken::tag, msg::SyncRecord::tag};
  return std::ranges::count(tags, tag) > 0;
}

Delivery::Delivery(Context& context, const Contacts& contacts, Sessions& sessions, OnionRouting& onion,
                   Mailboxes& mailboxes)
    : context_(context),
      contacts_(contacts),
      sessions_(sessions),
      onion_(onion),
      mailboxes_(mailboxes),
      ratchets_(RatchetStore::load(*context.store, context.own_key(), context.random)) {}

bool Delivery::in_session(const IdentityKey& peer) const {
  return sessions_.has_connection(peer) && contacts_.contains(peer);
}

bool Delivery::can_reach(const IdentityKey& peer) const { return in_session(peer) || onion_.has_onion_path(peer); }

bool Delivery::can_send(const IdentityKey& peer, ByteView message) const {
  return is_ratcheted(tag_of(message)) ? can_reach(peer) : in_session(peer);
}

bool Delivery::send_to_peer(const IdentityKey& peer, const PeerMessage& message) {
  return send_encoded(peer, message.encode());
}

bool Delivery::send_encoded(const IdentityKey& peer, ByteView message, Prefer prefer) {
  if (!can_send(peer, message)) return false;
  const std::uint8_t tag = tag_of(message);
  const std::optional<Bytes> envelope = seal(peer, message);
  const ByteView sealed = envelope ? ByteView{*envelope} : message;

  // With Prefer::Session an open session is used, but without one the onion path still is. If the
  // onion refuses, the same sealed bytes go to the session, so the fallback costs no second
  // ratchet step.
  const bool by_onion = is_ratcheted(tag) && (prefer == Prefer::Onion || !in_session(peer));
  if (by_onion && onion_.send_onion(peer, sealed, tag == msg::Delivered::tag || tag == msg::Read::tag)) return true;
  return sessions_.send_frame(peer, stream::messages, sealed);
}

std::optional<Bytes> Delivery::seal(const IdentityKey& peer, ByteView message) {
  if (!is_ratcheted(tag_of(message))) return std::nullopt;
  TVQ_TRY(ciphertext, ratchets_.encrypt(peer, message));
  return PeerMessage{msg::RatchetMessage{std::move(ciphertext)}}.encode();
}

void Delivery::acknowledge(Instant now, const IdentityKey& peer, const MessageId& id) {
  send_or_deposit(now, peer, receipt_id("dlv", id), msg::Delivered{id});
}

void Delivery::send_or_deposit(Instant now, const IdentityKey& peer, const MessageId& item,
                               const PeerMessage& message) {
  const Bytes encoded = message.encode();
  // The insert is true for a new item, so a first try goes by onion and a repeat by session.
  // Without a session a second copy, sealed separately, may also be left in a mailbox.
  send_encoded(peer, encoded, items_sent_.insert({peer, item}) ? Prefer::Onion : Prefer::Session);
  if (!in_session(peer) && can_deposit(now, peer)) leave(now, peer, encoded, std::nullopt);
}

bool Delivery::can_deposit(Instant now, const IdentityKey& peer) const { return mailboxes_.is_open_for(now, peer); }

void Delivery::deposit(Instant now, const IdentityKey& peer, const MessageId& id, ByteView message) {
  if (!mailboxes_.holds(peer, id)) leave(now, peer, message, id);
}

void Delivery::leave(Instant now, const IdentityKey& peer, ByteView message, const std::optional<MessageId>& marker) {
  // Both limits are tested before sealing, since a message sealed and then dropped would leave a
  // gap in the ratchet. At 499 unanswered one more may be left, at 500 none.
  if (message.size() > Mailboxes::max_message || ratchets_.unanswered(peer) >= max_unanswered_deposits) return;
  const std::optional<Bytes> envelope = seal(peer, message);
  mailboxes_.mailbox_deposit(now, peer, envelope ? ByteView{*envelope} : message, marker);
}

// A new session brings a new exporter, and so a new secret and ratchet id. Within one session they
// stay the same, which lets the callers recognise a start already made or asked for.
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
  // Zeros on both sides mean that neither holds a ratchet, not that they agree, so that case must
  // go on to a start.
  if (context_.own_key() > peer || (!hello.session.is_zero() && hello.session == ratchets_.session_id(peer))) return;
  const auto secret = starting_secret(peer);
  if (!secret) return;
  // The start goes on the session's own stream, so within one session an answer given needs no repeat: the start
  // under that id keeps its keys anyway.
  const RatchetSessionId id = RatchetStore::session_id_for(*secret);
  if (const auto answered = hellos_answered_.find(peer); answered != hellos_answered_.end() && answered->second == id) {
    return;
  }
  hellos_answered_.insert_or_assign(peer, id);
  offer_start(peer, *secret);
}

void Delivery::offer_start(const IdentityKey& peer, const Secret<32>& secret) {
  RatchetStore::Start start = ratchets_.begin(peer, secret);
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
  auto opened = ratchets_.decrypt(peer, envelope.ciphertext);
  if (!opened) {
    if (ratchets_.lost_track(peer)) start_over(peer);
    return std::nullopt;
  }
  if (opened->established) send_empty_envelope(peer);
  TVQ_TRY(inner, PeerMessage::decode(opened->plaintext));
  if (!is_ratcheted(inner.tag())) return std::nullopt;
  return inner;
}

void Delivery::start_over(const IdentityKey& peer) {
  const auto secret = starting_secret(peer);
  if (!secret) return;
  // The peer ignores a start under the id of the ratchet that it holds, so one begun in this session waits for the
  // next session.
  const RatchetSessionId next = RatchetStore::session_id_for(*secret);
  if (next == ratchets_.session_id(peer)) return;
  if (const auto asked = started_over_.find(peer); asked != started_over_.end() && asked->second == next) return;
  started_over_.insert_or_assign(peer, next);

  // The side that starts ratchets starts one; the other asks it to, as if it held none.
  if (context_.own_key() < peer) return offer_start(peer, *secret);
  // Naming the id we still hold could look like agreement to the peer, which would then do
  // nothing; zeros get past that test.
  send_to_peer(peer, msg::RatchetHello{RatchetSessionId{}});
}

// An envelope's own tag is not ratcheted, so send_encoded does not seal it again. Without a
// ratchet nothing is sent.
void Delivery::send_empty_envelope(const IdentityKey& peer) {
  if (auto ciphertext = ratchets_.encrypt(peer, {})) send_to_peer(peer, msg::RatchetMessage{std::move(*ciphertext)});
}

}  // namespace tvq
