/*
 * Empties the node's event queue and hands each event to the part of the client that deals with
 * it, or on to the host. pump_node_events is the way in; connection and DHT events hold a variant
 * of their own and go through a second visit. Events travel by mutable reference where their
 * payload is moved out instead of copied.
 */
#include "tvq/client/dispatch.hpp"
#include "tvq/foundation/overloaded.hpp"

namespace tvq {
namespace {

void on_datagram(Client& client, const IdentityKey& peer, conn::DatagramReceived& datagram) {
  switch (datagram.channel) {
    case channel::call_media:
      return client.context.push_event(event::MediaPacket{peer, std::move(datagram.data)});
    case channel::typing:
      return client.conversations.on_typing(peer, datagram.data);
    case channel::app_packets:
      return client.context.push_event(event::Meet{peer, std::move(datagram.data), false});
    case channel::meeting_media:
      return client.context.push_event(event::MeetMedia{peer, std::move(datagram.data)});
    // A datagram on a channel not listed here is ignored, and the connection stays as it is.
    default:
      return;
  }
}

void on_path_changed(Client& client, ConnectionId connection, const PacketPath& path) {
  // A connection follows its peer wherever it goes, also to where the peer would see our address.
  client.sessions.close_revealing(client.protect);
  // Asked after the closing above, so that the checks below judge the sessions that remain.
  const auto peer = client.sessions.admitted_peer(connection);
  const node::SessionUp* session = peer ? client.sessions.handshake(*peer) : nullptr;
  // The event may come from a connection other than the one that the peer's session uses. Its path
  // must neither replace the last known address nor be shown to the host as the peer's.
  if (!session || session->connection != connection) return;
  // The address is noted for contacts on a direct path; the host hears of relayed paths as well.
  if (path.is_direct() && client.contacts.contains(*peer)) client.contacts.note_last_address(*peer, path.address);
  client.context.push_event(event::Connected{*peer, path.is_relayed()});
}

void on_connection_event(Client& client, Instant now, ConnectionId connection, ConnEvent& event) {
  std::visit(Overloaded{
                 [&](const conn::StreamData& data) {
                   dispatch_frames(client, now, client.sessions.read(connection, data.stream));
                 },
                 [&](conn::DatagramReceived& datagram) {
                   // Without an admitted peer the datagram is dropped here, so on_datagram has an
                   // identity to put on what it passes to the host.
                   if (const auto peer = client.sessions.admitted_peer(connection))
                     on_datagram(client, *peer, datagram);
                 },
                 [&](const conn::PathChanged& changed) { on_path_changed(client, connection, changed.path); },
                 [&](const conn::Closed&) { client.sessions.on_closed(connection); },
                 [](const conn::StreamFinished&) {},
             },
             event);
}

void on_dht_event(Client& client, Instant now, const DhtEvent& event) {
  std::visit(Overloaded{
                 [&](const dht::LookupDone& done) {
                   // Short codes and rendezvous both get their results through this event. The
                   // short codes are asked first, and return false for a lookup that is not
                   // theirs; just then the result goes to rendezvous.
                   if (!client.short_codes.on_lookup_done(now, done)) client.rendezvous.on_lookup_done(now, done);
                 },
                 [&](const dht::Observed& observed) { client.neighbours.on_observed(now, observed); },
                 [](const dht::StoreDone&) {},
             },
             event);
}

void on_node_event(Client& client, Instant now, NodeEvent& event) {
  std::visit(Overloaded{
                 [&](node::SessionUp& up) { client.sessions.open(now, std::move(up)); },
                 [&](node::ConnectionEvent& on) { on_connection_event(client, now, on.connection, on.event); },
                 [&](const node::RelayRegistered& registered) { client.routes.on_relay_registered(now, registered); },
                 [&](const node::ServiceData& signal) { client.routes.on_signal(now, signal); },
                 [&](const node::ProbeAnswered& answer) { client.routes.on_probe_answered(now, answer); },
                 [&](const node::ProbeExpired& expired) { client.routes.on_probe_expired(now, expired); },
                 [&](const node::DhtResult& dht) { on_dht_event(client, now, dht.result); },
                 [&](const node::HandshakeRefused& refused) {
                   // A refusal under the id of our account invite goes no further; invites hears
                   // of the others.
                   if (!client.account_invite.is_own_psk_id(refused.psk_id)) client.invites.on_refused(now, refused);
                 },
                 [&](const node::RefusalReceived& refusal) {
                   // One of our own parallel handshakes may be what has used the invite up.
                   if (!client.sessions.awaits_confirmation(refusal.psk_id)) client.redemptions.on_refusal(refusal);
                 },
                 [](const node::HandshakeFailed&) {},
                 [&](const node::MailboxAnswer& answer) { dispatch_mailbox_answer(client, now, answer); },
             },
             event);
}

}  // namespace

void pump_node_events(Client& client, Instant now) {
  while (auto event = client.context.node.pop_event()) on_node_event(client, now, *event);
  // Runs once the queue is empty, so it works on the outcome of the whole batch. The onion comes
  // last because it follows the sessions, which this step may still change.
  advance_sessions(client, now);
  client.onion.follow_sessions();
}

}  // namespace tvq
