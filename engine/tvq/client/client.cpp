#include "tvq/client/client.hpp"

#include "tvq/client/dispatch.hpp"
#include "tvq/foundation/queue.hpp"

namespace tvq {
namespace {

constexpr std::string_view identity_key = "identity";

constexpr DutyIntervals maintenance_interval{1s, 2s, 10s, 15s};
constexpr Micros burst_maintenance_interval = 1s;
constexpr Micros status_interval = 15s;

/// The first byte of a bencoded dictionary, and so of every Mainline message.
constexpr std::uint8_t bencoded = 'd';

}  // namespace

IoResult<std::unique_ptr<Client>> Client::open(std::unique_ptr<KvStore> store, ClientConfig config,
                                               RandomSource& random) {
  store::migrate(*store);
  auto seed = records::get_fixed<Secret<32>>(*store, identity_key);
  if (!seed) {
    seed = random.bytes32();
    TVQ_CHECK(store->put(identity_key, *seed));
  }
  return std::unique_ptr<Client>{
      new Client{std::move(store), std::move(config), crypto::SigningKey::from_seed(*seed), random}};
}

void Client::start(Instant now) {
  context.started_at = now;
  context.burst_until = now + Context::burst_length;
  // Held files that lapsed while the engine was stopped go before anybody can ask for them.
  files.maintain(now);
  invites.refresh_invites(now);
  account_invite.register_own_invite(now);
  for (const auto& [peer, contact] : contacts.all()) {
    rendezvous.add_contact_rendezvous(now, peer);
    if (!contacts.is_revoked(peer)) routes.await_contact(now, contact);
  }
  neighbours.start(now);
}

// This runs at every timer of every connection, so each step must cost next to nothing unless it is due.
void Client::tick(Instant now) {
  context.node.maintain(now);
  pump_node_events(*this, now);
  sessions.tick(now);
  onion.tick(now);
  mailboxes.tick(now);
  outbox.tick(now);
  routes.tick(now, files.is_busy(now));
  files.pump_downloads(now);
  files.pump_uploads();
  files.report_status(now);
  short_codes.tick(now);
  maintain(now);
  mainline.tick(now);
  next_flush_ = context.store->flush_if_due(now);
}

Deadline Client::next_wakeup() const {
  return earliest(context.node.next_timer(), sessions.next_deadline(), onion.next_deadline(), mailboxes.next_deadline(),
                  outbox.next_deadline(), routes.next_deadline(), files.next_deadline(), short_codes.next_deadline(),
                  mainline.next_deadline(), neighbours.is_started() ? Deadline{context.maintenance_due} : std::nullopt,
                  next_flush_);
}

void Client::maintain(Instant now) {
  if (now < context.maintenance_due || !neighbours.is_started()) return;

  neighbours.maintain(now);
  last_routes.maintain(now);
  account_invite.register_own_invite(now);
  admit_linked_devices(now);
  finish_cut_offs(now);
  ask_for_history_if_due(now);
  files.maintain(now);
  for (const IdentityKey& peer : sessions.maintain(now)) rendezvous.hurry_peer(now, peer);
  routes.maintain(now);
  rendezvous.maintain(now);
  outbox.maintain(now);
  mailboxes.maintain(now);
  onion.maintain(now);
  if (next_status_ <= now) {
    next_status_ = now + status_interval;
    context.push_event(event::Diag{status_report(now)});
  }

  // Set last, so that no step can ask for another run at once and make the client spin.
  context.maintenance_due =
      now + (now < context.burst_until ? burst_maintenance_interval : context.power.pick(maintenance_interval));
}

void Client::handle_datagram(Instant now, const SocketAddress& from, ByteView datagram) {
  ++context.network.datagrams_received;
  if (addresses.offer_stun(now, from, datagram)) return;
  if (!datagram.empty() && datagram.front() == bencoded) {
    if (!context.node.offer_krpc(now, from, datagram)) mainline.on_datagram(now, from, datagram);
    return;
  }
  context.node.handle_packet(now, from, datagram);
  while (auto reply = context.node.pop_forwarded_reply()) mainline.on_datagram(now, reply->from, reply->bytes);
  pump_node_events(*this, now);
}

std::optional<Transmit> Client::poll_transmit(Instant now) {
  if (auto own = take_front(context.outgoing)) return own;
  if (auto query = mainline.poll_transmit()) return query;
  files.pump_uploads();
  if (auto packet = context.node.pop_service_packet(now)) return packet;
  // Requests and lookups may have left events behind, and those may have something to send.
  pump_node_events(*this, now);
  return context.node.pop_service_packet(now);
}

}  // namespace tvq
