// What a peer is to us once its handshake is through, and the start of its session.
#include "tvq/client/dispatch.hpp"

namespace tvq {
namespace {

constexpr Micros first_upgrade_after = 1s;

/// The key that a handshake was made with.
enum class Origin : std::uint8_t { Contact, OurInvite, TheirInvite, OwnAccount };

/// Nothing for a key that we no longer hold, or that belongs to another contact.
std::optional<Origin> origin_of(const Client& client, const node::SessionUp& up) {
  if (client.contacts.owner_of(up.psk_id) == up.peer) return Origin::Contact;
  if (client.account_invite.is_own_psk_id(up.psk_id)) return Origin::OwnAccount;
  if (!up.initiator && client.invites.is_issued(up.psk_id)) return Origin::OurInvite;
  if (up.initiator && client.redemptions.is_redeemed(up.psk_id)) return Origin::TheirInvite;
  return std::nullopt;
}

bool is_unwelcome(const Client& client, const IdentityKey& peer) {
  return peer == client.own_key() || client.contacts.is_blocked(peer) || client.contacts.is_revoked(peer);
}

/// Handing someone in the same network an invite is taken as consent to be seen there.
bool is_nearby_by_invite(const Client& client, const node::SessionUp& up, Origin origin) {
  const bool by_invite = origin == Origin::OurInvite || origin == Origin::TheirInvite;
  return by_invite && up.path.is_direct() && client.protect.is_on() && udp::is_private_ip(up.path.address.ip);
}

bool may_talk_directly(const Client& client, const node::SessionUp& up, Origin origin) {
  return origin == Origin::OwnAccount || is_nearby_by_invite(client, up, origin) ||
         client.protect.may_reveal_ip_to_addr(up.peer, up.path.address);
}

/// Whether the key leads to a session as a guest, and as what guest.
std::optional<Guest> as_guest(const Client& client, const node::SessionUp& up) {
  if (up.initiator) return client.redemptions.is_live_link(up.psk_id) ? std::optional{Guest{}} : std::nullopt;
  const OwnInvite* invite = client.invites.find_invite(up.psk_id);
  if (!invite || invite->kind != InviteTarget::Live) return std::nullopt;
  return Guest{invite->group, true};
}

/// Makes a guest or a contact of a peer who came with an invite. False when that fails.
bool welcome_stranger(Client& client, Instant now, const node::SessionUp& up, Origin origin) {
  if (const auto guest = as_guest(client, up)) return client.sessions.add_guest(up.peer, *guest);
  // The request is marked first, so that no crash can leave a stranger accepted.
  const bool is_request = origin == Origin::OurInvite && !client.invites.is_link_invite(up.psk_id);
  client.contacts.mark_request(up.peer, is_request);
  if (client.add_contact(now, up.peer, Contact::secret_of_session(up.exporter))) return true;
  client.contacts.mark_request(up.peer, false);
  return false;
}

void on_session_established(Client& client, Instant now, const node::SessionUp& up) {
  Sessions& sessions = client.sessions;
  const std::optional<Origin> origin = origin_of(client, up);
  const bool links_device = origin == Origin::OurInvite && client.invites.is_link_invite(up.psk_id);
  // A single-use invite is spent only on a session that is kept: the node took it at the handshake, and gets it back
  // for one that is refused here, so that someone else may still redeem it, before a restart as after one.
  const auto refuse = [&](CloseCode code) {
    if (origin == Origin::OurInvite) client.invites.release(up.psk_id);
    sessions.close(up.connection, code);
  };
  if (!origin || is_unwelcome(client, up.peer)) return refuse(CloseCode::Unwelcome);
  if (up.path.is_direct()) {
    if (!may_talk_directly(client, up, *origin)) return refuse(CloseCode::Done);
    client.context.node.dht().ping(now, up.path.address);
  }
  if (origin == Origin::OurInvite) client.invites.spend(up.psk_id);
  if (client.progress.started()) {
    client.progress.report_progress(now, up.path.is_direct() ? "connected" : "connected_relay");
  }
  client.routes.stop_attempts(up.psk_id);

  const bool stranger = !client.contacts.contains(up.peer);
  if (const OwnInvite* invite = origin == Origin::OurInvite ? client.invites.find_invite(up.psk_id) : nullptr) {
    const Lobby::Admission admission = client.lobby.admit(now, up, *invite);
    if (admission == Lobby::Admission::Refused) return;
    if (admission == Lobby::Admission::Waiting && stranger) {
      // Whether it may see us here waits for the user's word, which may come once it has gone.
      if (is_nearby_by_invite(client, up, *origin)) client.lobby.note_nearby(up.peer);
      return sessions.hold_in_lobby(up.connection);
    }
  } else if (origin == Origin::OurInvite && !stranger) {
    client.context.push_event(event::ContactAgain{up.peer});
  }
  if (stranger && !welcome_stranger(client, now, up, *origin)) return sessions.close(up.connection, CloseCode::Done);
  // The consent is remembered only for a peer that is kept: a guest, or one refused or still waiting, leaves none.
  if (is_nearby_by_invite(client, up, *origin) && client.contacts.contains(up.peer)) {
    client.protect.record_consent(up.peer, {.nearby = true, .grant = true});
  }
  if (const OwnInvite* invite = origin == Origin::OurInvite ? client.invites.find_invite(up.psk_id) : nullptr;
      invite && invite->leads_to_group() && !invite->approval) {
    client.groups.invite(now, invite->group, up.peer);
  }
  if (links_device) client.on_link_request(now, up.peer);
  if (origin == Origin::TheirInvite) client.redemptions.on_session(up, stranger);
  sessions.contend(now, up.connection, stranger);
}

void start_session(Client& client, Instant now, const IdentityKey& peer) {
  if (const auto guest = client.sessions.guests().find(peer); guest != client.sessions.guests().end()) {
    return client.context.push_event(event::GuestSession{peer, guest->second.target, guest->second.host});
  }
  const Contact* contact = client.contacts.find(peer);
  const auto path = client.sessions.path(peer);
  if (!contact || !path) return;

  client.routes.stop_attempts(contact->keys.psk_id);
  client.routes.schedule_upgrade(now + first_upgrade_after, peer);
  client.rendezvous.on_session(peer);
  if (path->is_direct()) client.contacts.note_last_address(peer, path->address);
  client.context.push_event(event::Connected{peer, path->is_relayed()});

  client.send_contact_hello(peer);
  client.delivery.send_ratchet_hello(peer);
  client.onion.greet(peer);
  client.lobby.on_session(peer);
  client.groups.on_session(now, peer);
  client.outbox.make_due(peer);
  client.outbox.flush_outbox(now, peer);
  client.on_own_device_session(now, peer);
  send_attestation(client, peer);
}

}  // namespace

void advance_sessions(Client& client, Instant now) {
  while (const auto up = client.sessions.take_confirmed()) on_session_established(client, now, *up);
  while (auto verdict = client.sessions.take_verdict(now)) {
    if (verdict->starts_session) start_session(client, now, verdict->peer);
    dispatch_frames(client, now, std::move(verdict->frames));
  }
}

}  // namespace tvq
