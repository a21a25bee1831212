/*
 * Carries out what the user decides about people and messages, spreading each decision over the
 * parts of the client that it touches. Sending picks one path by the kind of conversation: group,
 * own device, saved notes or direct. Changes to a contact update its record and also its
 * rendezvous, routes and sessions. Since the old rendezvous and routes are found by the contact's
 * keys, they have to be dropped while those keys are still at hand.
 */
#include "tvq/client/dispatch.hpp"

namespace tvq {
namespace {

/// Stops looking for the peer under the keys that it has now.
void stop_seeking(Client& client, const Contact& contact) {
  client.rendezvous.remove(contact.keys.relay_token);
  client.routes.forget(contact.keys);
}

}  // namespace

std::optional<MessageId> Client::send_message(Instant now, const ConvId& conv, ByteView body) {
  if (account.is_revoked() || body.size() > Conversations::max_body) return std::nullopt;
  if (groups.is_group(conv)) return groups.send(now, conv, body);
  // Tried before the direct path, since it covers conversations in which another own device, and
  // not this one, is the member.
  if (const auto routed = send_through_own_device(now, conv, body)) return routed;
  const auto id = context.random.draw<MessageId>();
  // While there is no saved conversation, the comparison holds for every id and the message takes
  // the direct path.
  if (conv != account.saved_conversation_id()) {
    if (!send_direct(now, conv, id, body)) return std::nullopt;
    return id;
  }
  if (!conversations.save_note(now, conv, id, body)) return std::nullopt;
  if (const MessageEntry* message = conversations.find(conv)->find(id)) mirror_saved_note(now, conv, *message);
  return id;
}

IoResult<> Client::set_profile_name(std::string_view name) {
  TVQ_CHECK(account.set_profile_name(name));
  // A profile of one's own: a phone that approves a link redeemed before no longer takes this device over.
  redemptions.give_up_device_link();
  // Only peers with a session hear of the new name here.
  for (const auto& [peer, connection] : sessions.peer_sessions()) send_contact_hello(peer);
  return {};
}

// Tells a connected contact our name, home relay and device list. Our addresses are added only if
// `protect` lets this peer see them; the hello goes out without them otherwise.
void Client::send_contact_hello(const IdentityKey& peer) {
  const Contact* contact = contacts.find(peer);
  if (!contact || !sessions.has_connection(peer)) return;
  msg::PeerHello hello{.name = account.profile_name(), .relay = addresses.home_relay()};
  if (account.devices()) hello.device_list = account.devices()->encode();
  if (protect.may_see_address(peer)) hello.addresses = addresses.own_addresses();
  delivery.send_to_peer(peer, msg::ContactCheck{contact->check_value()});
  delivery.send_to_peer(peer, hello);
}

bool Client::add_contact(Instant now, const IdentityKey& peer, const Secret<32>& secret) {
  const Contact* known = contacts.find(peer);
  // A copy, because registering may replace the secret and keys in place, and the old ones are
  // needed to stop seeking under them.
  const std::optional<Contact> before = known ? std::optional{*known} : std::nullopt;
  if (!contacts.register_contact(peer, secret)) return false;
  if (before) stop_seeking(*this, *before);

  sessions.remove_guest(peer);
  conversations.open_direct(own_key(), peer);
  routes.await_contact(now, *contacts.find(peer));
  rendezvous.add_contact_rendezvous(now, peer);
  // Renewing the secret of a known contact raises no event.
  if (!before) context.push_event(event::Contact{peer, contacts.safety_number(peer)});
  return true;
}

bool Client::delete_contact(const IdentityKey& peer) {
  const Contact* contact = contacts.find(peer);
  if (!contact) return false;
  // Must come before `contacts.remove`, which ends the life of the entry that `contact` points to.
  stop_seeking(*this, *contact);
  sessions.close_all(peer, CloseCode::Unwelcome);
  contacts.remove(peer);
  delivery.forget_ratchet(peer);
  onion.forget(peer);
  protect.forget_run_consent(peer);
  return true;
}

// Unlike deletion, this keeps the contact and marks it. A second call finds the mark and does
// nothing, so the event is raised once.
void Client::revoke_contact_key(const IdentityKey& peer) {
  const Contact* contact = contacts.find(peer);
  if (!contact || contacts.is_revoked(peer)) return;
  contacts.mark_revoked(peer);
  stop_seeking(*this, *contact);
  sessions.close_all(peer, CloseCode::Unwelcome);
  delivery.forget_ratchet(peer);
  context.push_event(event::DeviceRevoked{peer});
}

// Blocking ends seeking and sessions but keeps the contact and its ratchet; unblocking puts the
// rendezvous back and hurries the reconnection.
void Client::set_blocked(Instant now, const IdentityKey& peer, bool on) {
  contacts.mark_blocked(peer, on);
  if (on) {
    if (const Contact* contact = contacts.find(peer)) stop_seeking(*this, *contact);
    sessions.close_all(peer, CloseCode::Unwelcome);
  } else {
    rendezvous.add_contact_rendezvous(now, peer);
    routes.hurry_reconnect(now);
  }
}

void Client::clear_request(const IdentityKey& peer) {
  if (!contacts.has_request(peer)) return;
  contacts.mark_request(peer, false);
  onion.greet(peer);
}

// True means that the attestation is queued, not that it was sent.
bool Client::confirm_verification(const IdentityKey& peer) {
  if (!contacts.queue_attestation(peer)) return false;
  send_attestation(*this, peer);
  return true;
}

void send_attestation(Client& client, const IdentityKey& peer) {
  // Checked before the notice is taken, so that without a connection it stays queued.
  if (!client.sessions.has_connection(peer)) return;
  if (const auto notice = client.contacts.take_attestation(peer)) {
    client.sessions.send_frame(peer, stream::attestations, *notice);
  }
}

bool Client::lobby_approve(Instant now, const IdentityKey& joiner) {
  const auto waiting = lobby.entries().find(joiner);
  if (waiting == lobby.entries().end()) return false;
  // A copy, so that it stays usable whatever the calls below do to the lobby.
  const LobbyEntry entry = waiting->second;

  if (!contacts.contains(joiner)) {
    const OwnInvite* invite = invites.find_invite(entry.invite);
    // A live invite makes the joiner a guest for the session; any other invite, or one that no
    // longer exists, makes a contact.
    if (invite && invite->kind == InviteTarget::Live) {
      const bool present = !sessions.lobby_connections(joiner).empty();
      if (present && !sessions.add_guest(joiner, {entry.target, true})) return false;
    } else {
      // Should the secret be lost, any will do: the contact check mends it while the joiner is connected.
      if (!add_contact(now, joiner, lobby.joiner_secret(joiner).value_or(context.random.bytes32()))) return false;
      // One who came with our invite from within our network may see us there, now that it is kept.
      if (entry.nearby) protect.record_consent(joiner, {.nearby = true, .grant = true});
    }
  }
  // Looked up anew, and the group copied out, before the decision and the session work that
  // follow.
  const OwnInvite* invite = invites.find_invite(entry.invite);
  const std::optional<ConvId> group = invite && invite->leads_to_group() ? std::optional{invite->group} : std::nullopt;
  lobby.decide(now, joiner, InviteStatus::Admitted);
  advance_sessions(*this, now);
  // The joiner was let in to a group: it is asked for a key package.
  if (group) groups.invite(now, *group, joiner);
  return true;
}

}  // namespace tvq
