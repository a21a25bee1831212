#include "tvq/client/detours/onion_routing.hpp"

namespace tvq {
namespace {

constexpr std::string_view mode_key = "onion_mode";
constexpr std::string_view relay_key = "onion_relay";

OnionMode stored_mode(const KvStore& store) {
  return parse_onion_mode(text_of(store.get(mode_key).value_or(Bytes{}))).value_or(OnionMode::Balanced);
}

}  // namespace

OnionRouting::OnionRouting(Context& context, const Contacts& contacts, Sessions& sessions)
    : context_(context),
      contacts_(contacts),
      sessions_(sessions),
      node_(context.identity, stored_mode(*context.store), Instant{}, context.random),
      offers_relay_(records::get_flag(*context.store, relay_key).value_or(true)) {}

void OnionRouting::set_onion_mode(Instant now, OnionMode mode) {
  node_.set_mode(now, mode);
  context_.store->put(mode_key, bytes_of(to_word(mode)));
}

void OnionRouting::set_onion_relay(bool on) {
  offers_relay_ = on;
  records::put_byte(*context_.store, relay_key, on);
  announced_.clear();
  refresh_onion_announcement();
}

OnionPower OnionRouting::power() const {
  const PowerState& state = context_.power;
  if (state.saver) return OnionPower::Saver;
  return state.charging && state.unmetered ? OnionPower::MayServe : OnionPower::Ordinary;
}

void OnionRouting::update_peers() {
  std::vector<IdentityKey> peers;
  for (const auto& [peer, connection] : sessions_.peer_sessions()) {
    if (contacts_.contains(peer)) peers.push_back(peer);
  }
  node_.set_peers(std::move(peers));
  sessions_seen_ = sessions_.peer_sessions().size();
}

void OnionRouting::greet(const IdentityKey& peer) {
  // The peer may have restarted, and then cannot read what comes through its old blocks.
  node_.drop_held_blocks(peer);
  update_peers();
  if (!announce_if_changed()) announce_to(peer);
}

void OnionRouting::follow_sessions() {
  if (sessions_.peer_sessions().size() == sessions_seen_) return;
  update_peers();
  refresh_onion_announcement();
}

void OnionRouting::refresh_onion_announcement() { announce_if_changed(); }

bool OnionRouting::announce_if_changed() {
  node_.set_relaying(offers_relay_ && power() == OnionPower::MayServe);
  Bytes list = onion::encode_node_list(node_.relay_descriptors());
  if (list == announced_) return false;
  announced_ = std::move(list);
  for (const IdentityKey& peer : node_.peers()) announce_to(peer);
  return true;
}

void OnionRouting::announce_to(const IdentityKey& peer) {
  if (!contacts_.contains(peer) || contacts_.has_request(peer)) return;
  sessions_.send_frame(peer, stream::messages, PeerMessage{msg::OnionNodes{announced_}}.encode());
}

void OnionRouting::on_node_list(const IdentityKey& peer, ByteView list) {
  auto decoded = onion::decode_node_list(list);
  if (!decoded) return;
  unanswered_.erase(peer);
  if (node_.learn(peer, std::move(*decoded))) refresh_onion_announcement();
}

void OnionRouting::forget(const IdentityKey& peer) {
  node_.forget(peer);
  unanswered_.erase(peer);
}

bool OnionRouting::may_send_to(const IdentityKey& peer) const {
  if (mode() == OnionMode::Off || !contacts_.is_in_use(peer) || contacts_.has_request(peer)) return false;
  const auto sent = unanswered_.find(peer);
  return sent == unanswered_.end() || sent->second < max_unanswered;
}

bool OnionRouting::has_onion_path(const IdentityKey& peer) const { return may_send_to(peer) && node_.has_path(peer); }

bool OnionRouting::send_onion(const IdentityKey& peer, ByteView message, bool is_receipt) {
  follow_sessions();
  if (!may_send_to(peer)) return false;
  if (!sessions_.has_connection(peer)) ++unanswered_[peer];

  const auto reply = is_receipt ? node_.reply_via_surb(peer, message) : std::nullopt;
  if (reply && send_onion_packet(*reply)) return true;

  bool sent = false;
  for (const OnionDatagram& datagram : node_.build_packet(peer, message)) sent = send_onion_packet(datagram) || sent;
  if (!sent) return false;
  // A real message stands in for the cover that was owed.
  node_.cover().note_real_send();
  std::ignore = node_.cover().step(last_tick_, power(), context_.random);
  return true;
}

bool OnionRouting::send_onion_packet(const OnionDatagram& datagram) {
  TVQ_TRY_OR(peer, false, node_.first_hop(datagram));
  // Others decide how much we forward, and must not be able to fill our memory with it.
  const Connection* connection = std::as_const(sessions_).peer_connection(peer);
  if (!connection || connection->is_backlogged(stream::messages)) return false;
  return sessions_.send_frame(peer, stream::messages,
                              PeerMessage{msg::OnionPacket{to_bytes(datagram.packet)}}.encode());
}

std::optional<OnionReceived> OnionRouting::receive_onion_packet(Instant now, ByteView packet) {
  auto received = node_.handle_packet(now, packet);
  if (received) unanswered_.erase(received->contact);
  tick(now);
  return received;
}

void OnionRouting::send_cover(std::span<const CoverKind> kinds) {
  for (const OnionDatagram& datagram : node_.build_cover_packets(kinds)) send_onion_packet(datagram);
}

void OnionRouting::tick(Instant now) {
  last_tick_ = now;
  for (const OnionDatagram& datagram : node_.mix_queue().take_due(now)) send_onion_packet(datagram);
  if (keeps_own_time()) send_cover(node_.cover().poll_due(now, power(), context_.random));
}

Deadline OnionRouting::next_deadline() const {
  return earliest(node_.mix_queue().next_deadline(),
                  keeps_own_time() ? Deadline{node_.cover().next_deadline()} : std::nullopt);
}

void OnionRouting::maintain(Instant now) {
  if (mode() == OnionMode::Off || !node_.has_relay_peer()) return;
  std::uint64_t probes = 0;
  Micros period = CoverSchedule::default_period;
  for (const IdentityKey& peer : node_.peers()) {
    const Connection* connection = std::as_const(sessions_).peer_connection(peer);
    if (!connection) continue;
    probes += connection->stats().probe_timeouts + connection->stats().keepalives_sent;
    // Every step sends a packet, so the loss timer, a fraction of a second, would make a flood of them.
    period = std::min(period, connection->keepalive_interval());
  }
  if (std::exchange(probes_seen_, probes) >= probes) return;
  node_.cover().set_period(period);
  send_cover(node_.cover().step(now, power(), context_.random));
}

}  // namespace tvq
