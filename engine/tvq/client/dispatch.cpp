#include "tvq/client/dispatch.hpp"

namespace tvq {
namespace {

constexpr std::size_t attestations_per_batch = 4;

/// A message's circumstances.
struct Inbound {
  Client& client;
  Instant now;
  const IdentityKey& peer;
};

/// A kind without a handler of its own is dropped.
template <class Kind>
void handle(const Inbound&, const Kind&) {}

void handle(const Inbound& in, const msg::Chat& chat) {
  if (in.client.conversations.on_chat(in.now, in.peer, chat) && !in.client.account.is_own_device(in.peer)) {
    in.client.mirror_message(in.now, chat.conv, in.peer, {{chat.seq, in.peer, chat.id}, chat.sent_ms, chat.body});
  }
}

void handle(const Inbound& in, const msg::SyncRecord& record) { in.client.on_sync_record(in.now, in.peer, record); }

/// Our other devices learn how far a message has come with a contact. Not so for a copy that we only passed on: nobody
/// follows it, and each such word would be kept in our outbox for good.
void note_receipt(const Inbound& in, const MessageId& id, MessageState state) {
  Client& client = in.client;
  const bool passed_on = client.outbox.passes_on(id, in.peer);
  if (client.outbox.note_receipt(id, in.peer, state) && !passed_on && !client.account.is_own_device(in.peer)) {
    client.mirror_state(in.now, id, state);
  }
}

void handle(const Inbound& in, const msg::Delivered& receipt) { note_receipt(in, receipt.id, MessageState::Delivered); }

void handle(const Inbound& in, const msg::Read& receipt) { note_receipt(in, receipt.id, MessageState::Read); }

void handle(const Inbound& in, const msg::ChunkRequest& request) { in.client.files.on_chunk_request(in.peer, request); }

void handle(const Inbound& in, const msg::Chunk& chunk) { in.client.files.on_chunk(in.now, in.peer, chunk); }

void handle(const Inbound& in, const msg::HoldRequest& request) {
  // Only a user who offers to help keeps files for others, and never for somebody whose contact request waits.
  if (in.client.context.config.accept_helpers && !in.client.contacts.has_request(in.peer))
    in.client.files.on_hold_request(in.now, in.peer, request);
}

void handle(const Inbound& in, const msg::Leaves& leaves) { in.client.files.on_leaves(in.now, in.peer, leaves); }

void handle(const Inbound& in, const msg::HaveRequest& request) { in.client.files.on_have_request(in.peer, request); }

void handle(const Inbound& in, const msg::Have& have) { in.client.files.on_have(in.now, in.peer, have); }

void handle(const Inbound& in, const msg::LeafRequest& request) { in.client.files.on_leaf_request(in.peer, request); }

void handle(const Inbound& in, const msg::HoldRelease& release) { in.client.files.on_hold_release(in.peer, release); }

void handle(const Inbound& in, const msg::FileOffer& offer) {
  if (!in.client.conversations.is_member(offer.conv, in.peer)) return;
  in.client.delivery.send_to_peer(in.peer, msg::Delivered{offer.id});
  in.client.context.push_event(
      event::FileOffered{offer.conv, in.peer, offer.meta.file_id(), offer.name, offer.meta.size});
}

/// Only our own devices, and those whose link we redeemed, may ask us into a group; an inviter only into the group
/// that its link named, or into others while a few are still to be joined.
void handle(const Inbound& in, const msg::GroupInvite& invite) {
  Client& client = in.client;
  if (client.groups.is_group(invite.group)) return;
  const auto joined = [&](const ConvId& group) { return client.groups.is_group(group); };
  if (!client.account.is_own_device(in.peer) &&
      !client.redemptions.may_ask_into(in.now, in.peer, invite.group, joined)) {
    return;
  }
  client.redemptions.settle(in.peer, invite.group, joined);
  client.groups.on_invite(in.now, in.peer, invite);
}

void handle(const Inbound& in, const msg::KeyPackageReply& reply) {
  in.client.groups.on_key_package(in.now, in.peer, reply);
}

void handle(const Inbound& in, const msg::GroupWelcome& welcome) {
  in.client.groups.on_welcome(in.now, in.peer, welcome);
}

void handle(const Inbound& in, const msg::GroupRelay& relay) { in.client.groups.on_relay(in.now, in.peer, relay); }

/// A contact who is its own relay offers to be ours. It must speak to us from that address: the addresses that its
/// hello lists name whatever it likes, and a relay adopted here stays ours for good.
void consider_home_relay(const Inbound& in, const SocketAddress& relay) {
  Client& client = in.client;
  const auto path = client.sessions.path(in.peer);
  if (!client.context.config.accept_helpers || client.addresses.home_relay() || client.contacts.has_request(in.peer) ||
      std::ranges::count(client.contacts.details(in.peer).addresses, relay) == 0 || !path || !path->is_direct() ||
      path->address != relay) {
    return;
  }
  client.addresses.adopt_home_relay(relay);
  client.mailboxes.hurry_poll(in.now);
  for (const auto& [peer, contact] : client.contacts.all()) {
    if (!client.contacts.is_revoked(peer)) client.routes.await_contact(in.now, contact);
    client.send_contact_hello(peer);
  }
}

void handle(const Inbound& in, const msg::PeerHello& hello) {
  if (auto list = DeviceList::decode(hello.device_list))
    in.client.on_device_list(in.now, in.peer, std::move(*list), false);
  in.client.contacts.note_hello(in.peer, hello);
  in.client.redemptions.on_greeted(in.peer);
  if (hello.relay) consider_home_relay(in, *hello.relay);
}

/// The two sides hold different contact secrets when one has deleted the other and met it again, or when two
/// handshakes raced. Both then take the secret of the session that they share, and say so, until they agree.
void handle(const Inbound& in, const msg::ContactCheck& check) {
  Client& client = in.client;
  const Contact* contact = client.contacts.find(in.peer);
  const node::SessionUp* session = client.sessions.handshake(in.peer);
  if (!contact || !session || check.value == contact->check_value()) return;
  // A session that was opened with the contact's key shows that the secrets agree.
  if (session->psk_id == contact->keys.psk_id) return;

  const Secret<32> secret = Contact::secret_of_session(session->exporter);
  if (secret == contact->secret || !client.add_contact(in.now, in.peer, secret)) return;
  client.send_contact_hello(in.peer);
  client.delivery.send_ratchet_hello(in.peer);
}

void handle(const Inbound& in, const msg::LobbyDecision& decision) {
  if (in.client.redemptions.on_lobby_decision(in.now, in.peer, InviteStatus{decision.code})) {
    in.client.delete_contact(in.peer);
  }
}

void handle(const Inbound& in, const msg::DeviceListUpdate& update) {
  in.client.delivery.send_to_peer(in.peer, msg::Delivered{update.id});
  if (auto list = DeviceList::decode(update.device_list)) {
    in.client.on_device_list(in.now, in.peer, std::move(*list), update.joining);
  }
}

void handle(const Inbound& in, const msg::PushToken& push) { in.client.contacts.note_push_token(in.peer, push.token); }

void handle(const Inbound& in, const msg::OnionNodes& list) { in.client.onion.on_node_list(in.peer, list.nodes); }

void handle(const Inbound& in, const msg::OnionPacket& onion) {
  dispatch_onion_packet(in.client, in.now, onion.packet);
}

void handle(const Inbound& in, const msg::RatchetHello& hello) { in.client.delivery.on_ratchet_hello(in.peer, hello); }

/// The peer may never open what went out under a ratchet that a new one replaces, so all of it goes again. The first
/// ratchet with a peer replaces none: what waits for it goes when it is due, as it would have.
void send_again(Client& client, Instant now, const IdentityKey& peer, const RatchetSessionId& replaced) {
  if (!replaced.is_zero()) client.outbox.make_due(peer);
  client.outbox.flush_outbox(now, peer);
}

void handle(const Inbound& in, const msg::RatchetInit& init) {
  const RatchetSessionId before = in.client.delivery.ratchet_id(in.peer);
  if (in.client.delivery.on_ratchet_init(in.peer, init)) send_again(in.client, in.now, in.peer, before);
}

void handle(const Inbound& in, const msg::RatchetMessage& envelope) {
  if (const auto inner = open_envelope(in.client, in.now, in.peer, envelope)) {
    dispatch_peer_message(in.client, in.now, in.peer, *inner);
  }
}

}  // namespace

std::optional<PeerMessage> open_envelope(Client& client, Instant now, const IdentityKey& peer,
                                         const msg::RatchetMessage& envelope) {
  const RatchetSessionId before = client.delivery.ratchet_id(peer);
  auto inner = client.delivery.open_envelope(peer, envelope);
  if (client.delivery.ratchet_id(peer) != before) send_again(client, now, peer, before);
  return inner;
}

void dispatch_peer_message(Client& client, Instant now, const IdentityKey& peer, const PeerMessage& message) {
  if (!client.contacts.is_in_use(peer)) return;
  std::visit([&](const auto& kind) { handle(Inbound{client, now, peer}, kind); }, message);
}

void dispatch_frames(Client& client, Instant now, std::vector<Frame> frames) {
  std::size_t attestations = 0;
  for (Frame& frame : frames) {
    if (frame.stream == stream::app_packets) {
      client.context.push_event(event::Meet{frame.peer, std::move(frame.body), true});
    } else if (frame.stream == stream::attestations) {
      if (++attestations <= attestations_per_batch) client.contacts.on_attestation(frame.peer, frame.body);
    } else if (const auto message = PeerMessage::decode(frame.body)) {
      dispatch_peer_message(client, now, frame.peer, *message);
    }
  }
}

}  // namespace tvq
