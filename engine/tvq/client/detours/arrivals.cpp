// The messages that reach us outside their sender's session.
#include "tvq/client/dispatch.hpp"

namespace tvq {
namespace {

/// Takes a message out of its envelope, if it is in one.
std::optional<PeerMessage> unwrap(Client& client, Instant now, const IdentityKey& peer, ByteView encoded) {
  // A sender that is not a contact in use is dropped before anything is decoded or decrypted, so
  // it cannot move a ratchet.
  if (!client.contacts.is_in_use(peer)) return std::nullopt;
  TVQ_TRY(message, PeerMessage::decode(encoded));
  const auto* envelope = message.as<msg::RatchetMessage>();
  return envelope ? open_envelope(client, now, peer, *envelope) : std::move(message);
}

}  // namespace

void dispatch_onion_packet(Client& client, Instant now, ByteView packet) {
  const auto received = client.onion.receive_onion_packet(now, packet);
  if (!received) return;
  const auto message = unwrap(client, now, received->contact, received->message);
  // A ratchet hello or start that comes by onion is dropped here, as those belong to the session.
  if (message && is_ratcheted(message->tag())) dispatch_peer_message(client, now, received->contact, *message);
}

void dispatch_mailbox_answer(Client& client, Instant now, const node::MailboxAnswer& answer) {
  const auto outcome = client.mailboxes.on_answer(now, answer);
  if (!outcome) return;
  if (outcome->stored) client.outbox.note_receipt(*outcome->stored, outcome->contact, MessageState::Sent);

  std::uint64_t count = 0;
  for (const Bytes& encoded : outcome->fetched) {
    const auto message = unwrap(client, now, outcome->contact, encoded);
    if (!message) continue;
    // Other kinds are dispatched but not counted: two chats and a read mark give one event with a
    // count of 2. An item that does not unwrap is skipped, and the rest still go through.
    if (message->as<msg::Chat>() || message->as<msg::GroupRelay>()) ++count;
    dispatch_peer_message(client, now, outcome->contact, *message);
  }
  if (count > 0) client.context.push_event(event::Mailbox{count});
}

}  // namespace tvq
