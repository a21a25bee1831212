// The route table, its timers, and the bindings that routes hold at relays. attempts.cpp has the decisions.
#include "tvq/client/routes/routes.hpp"

namespace tvq {
namespace {

constexpr Micros hold_time = 20s;

constexpr DutyIntervals reconnect_interval{5s, 120s, 300s, 600s};
constexpr Micros burst_reconnect_interval = 1s;
constexpr std::size_t max_reconnect_addresses = 6;

constexpr Micros upgrade_after_move = 3s;

Micros upgrade_delay(std::uint32_t attempts, bool transferring) {
  // A direct path is worth most while a transfer runs over the relay.
  if (transferring) return 20s;
  constexpr std::array<Micros, 6> delays{15s, 30s, 60s, 60s, 60s, 120s};
  return delays[std::min<std::size_t>(attempts, delays.size() - 1)];
}

bool is_due(Deadline& deadline, Instant now) {
  if (!deadline || now < *deadline) return false;
  deadline.reset();
  return true;
}

}  // namespace

Routes::Routes(Context& context, Contacts& contacts, const Protect& protect, Addresses& addresses, Sessions& sessions,
               ConnectLog& progress, Neighbours& neighbours)
    : context_(context),
      node_(context.node),
      contacts_(contacts),
      protect_(protect),
      addresses_(addresses),
      sessions_(sessions),
      progress_(progress),
      neighbours_(neighbours) {}

std::optional<Counterpart> Routes::counterpart(const IdentityKey& contact) const {
  if (!contacts_.is_in_use(contact)) return std::nullopt;
  return Counterpart{contacts_.find(contact)->keys, contact, true, context_.own_key() < contact};
}

bool Routes::may_go_direct(const Counterpart& who) const {
  return who.own_account || protect_.may_see_address(who.identity);
}

bool Routes::in_session(const Counterpart& who) const {
  // An invite is redeemed by a handshake of its own, also between two who are in session already.
  const std::optional<IdentityKey> contact = contacts_.owner_of(who.keys.psk_id);
  return contact && sessions_.has_connection(*contact);
}

AddrCandidates Routes::candidates_for(const Counterpart& who) const {
  return who.own_account ? addresses_.own_addr_candidates() : addresses_.addr_candidates_for(who.identity);
}

Routes::Route& Routes::hold(Instant now, const Counterpart& who) {
  Route& route = routes_.try_emplace(who.keys.relay_token, Route{.who = who}).first->second;
  route.hold_until = std::max(route.hold_until, now + hold_time);
  route.upgrade = in_session(who);
  return route;
}

Routes::Route* Routes::route_bound_as(const BindingKey& key) {
  const auto found = std::ranges::find_if(
      routes_, [&](const auto& entry) { return entry.second.relay && entry.second.relay->relay_key == key; });
  return found == routes_.end() ? nullptr : &found->second;
}

std::vector<Counterpart> Routes::counterparts_bound_as(const BindingKey& key) const {
  std::vector<Counterpart> found;
  const auto add_contact = [&](const IdentityKey& peer) {
    if (const auto who = counterpart(peer)) found.push_back(*who);
  };
  if (const auto route = routes_.find(key); route != routes_.end()) found.push_back(route->second.who);
  if (const auto awaited = awaited_.find(key); awaited != awaited_.end()) found.push_back(awaited->second.who);
  if (const auto contact = contacts_.owner_of(key)) add_contact(*contact);
  for (const auto& [token, route] : routes_) {
    if (token != key && route.relay && route.relay->relay_key == key) found.push_back(route.who);
  }
  // A session may still run under the token of the invite that began it.
  for (const auto& [peer, connection] : sessions_.peer_sessions()) {
    if (const auto path = sessions_.path(peer); path && path->relay_key == key) add_contact(peer);
  }
  return found;
}

void Routes::stop_attempts(const PskId& psk_id) {
  node_.cancel_handshakes(psk_id);
  std::erase_if(routes_, [&](const auto& entry) { return entry.second.who.keys.psk_id == psk_id; });
}

void Routes::stop_forbidden_attempts() {
  std::vector<PskId> forbidden;
  for (const auto& [token, route] : routes_) {
    if (!may_go_direct(route.who)) forbidden.push_back(route.who.keys.psk_id);
  }
  for (const auto& [peer, contact] : contacts_.all()) {
    if (!protect_.may_see_address(peer)) forbidden.push_back(contact.keys.psk_id);
  }
  for (const PskId& psk_id : forbidden) stop_attempts(psk_id);
}

void Routes::bind(Instant now, Route& route, const SocketAddress& relay) {
  const BindingKey& token = route.who.keys.relay_token;
  route.relay = PacketPath::relayed(relay, token);
  borrowed_.emplace(token, false);
  node_.register_peer(now, relay, token);
}

void Routes::bind_common_relay(Instant now, Route& route, const AddrCandidates& ours, const AddrCandidates& theirs) {
  if (ours.relay && theirs.relay && ours.relay != theirs.relay && (ours.hidden() || theirs.hidden())) {
    // The other side's relay might be the other side, so each talks only to its own and the relays join hands.
    const BindingKey token = chain_token(route.who.keys.relay_token);
    route.relay = PacketPath::relayed(*ours.relay, token);
    borrowed_.emplace(token, true);
    node_.update_peer_keys(now, *ours.relay, token, std::array{*theirs.relay});
  } else if (ours.relay && (route.who.decides_relay || !theirs.relay)) {
    bind(now, route, *ours.relay);
  } else if (theirs.relay) {
    bind(now, route, *theirs.relay);
  }
}

bool Routes::is_chained(const PacketPath& path) const {
  const auto found = path.relay_key ? borrowed_.find(*path.relay_key) : borrowed_.end();
  return found != borrowed_.end() && found->second;
}

void Routes::await_at(Instant now, const SocketAddress& relay, const Counterpart& who, Instant until) {
  awaited_.insert_or_assign(who.keys.relay_token, Awaited{who, relay, until});
  node_.add_known_peer(now, relay, who.keys.relay_token);
}

void Routes::await_contact(Instant now, const Contact& contact) {
  if (addresses_.home_relay()) node_.register_peer(now, *addresses_.home_relay(), contact.keys.relay_token);
}

void Routes::forget(const MeetingKeys& keys) {
  stop_attempts(keys.psk_id);
  awaited_.erase(keys.relay_token);
  borrowed_.emplace(keys.relay_token, false);
}

std::optional<SocketAddress> Routes::standing_relay(const BindingKey& key) const {
  if (const auto awaited = awaited_.find(key); awaited != awaited_.end()) return awaited->second.relay;
  TVQ_TRY(contact, contacts_.owner_of(key));
  if (contacts_.is_revoked(contact) || contacts_.find(contact)->keys.relay_token != key) return std::nullopt;
  return addresses_.home_relay();
}

void Routes::maintain(Instant now) {
  std::erase_if(awaited_, [&](const auto& entry) {
    if (entry.second.until <= now) borrowed_.emplace(entry.first, false);
    return entry.second.until <= now;
  });
  std::erase_if(borrowed_, [&](const auto& entry) {
    const BindingKey& key = entry.first;
    if (route_bound_as(key) || sessions_.uses_binding(key)) return false;
    if (const auto relay = standing_relay(key)) {
      node_.add_known_peer(now, *relay, key);
    } else {
      node_.forget_peer(key);
    }
    return true;
  });
}

void Routes::schedule_upgrade(Instant when, const IdentityKey& peer) {
  if (context_.config.upgrade_relayed && sessions_.is_relayed(peer)) upgrades_[peer] = {.due = when};
}

void Routes::on_network_changed(Instant now) {
  hurry_reconnect(now);
  for (auto& [peer, upgrade] : upgrades_) upgrade = {.due = std::min(upgrade.due, now + upgrade_after_move)};
}

void Routes::tick(Instant now, bool transferring) {
  tick_routes(now);
  tick_upgrades(now, transferring);
  if (next_reconnect_ <= now) reconnect(now);
}

void Routes::tick_routes(Instant now) {
  for (auto entry = routes_.begin(); entry != routes_.end();) {
    Route& route = entry->second;
    if (route.hold_until <= now) {
      if (route.who.dials && !route.upgrade && !in_session(route.who)) context_.push_event(event::ConnectFailed{});
      entry = routes_.erase(entry);
      continue;
    }
    if (is_due(route.next_signal, now)) send_addr_update(now, route);
    if (is_due(route.fallback_at, now)) fall_back_to_relay(now, route);
    ++entry;
  }
}

void Routes::tick_upgrades(Instant now, bool transferring) {
  for (auto entry = upgrades_.begin(); entry != upgrades_.end();) {
    auto& [peer, upgrade] = *entry;
    if (upgrade.due <= now) {
      if (!try_upgrade(now, peer)) {
        entry = upgrades_.erase(entry);
        continue;
      }
      upgrade.due = now + upgrade_delay(upgrade.attempts++, transferring);
    }
    ++entry;
  }
}

Deadline Routes::upgrade_due(const IdentityKey& peer) const {
  const auto upgrade = upgrades_.find(peer);
  return upgrade == upgrades_.end() ? Deadline{} : Deadline{upgrade->second.due};
}

bool Routes::try_upgrade(Instant now, const IdentityKey& peer) {
  const auto who = counterpart(peer);
  const auto path = sessions_.path(peer);
  if (!who || !path || path->is_direct() || !may_go_direct(*who)) return false;
  Route& route = hold(now, *who);
  if (route.punching) return true;
  route.asking = true;
  route.relay = path;
  send_addr_update(now, route);
  return true;
}

void Routes::reconnect(Instant now) {
  next_reconnect_ =
      now + (now < context_.burst_until ? burst_reconnect_interval : context_.power.pick(reconnect_interval));
  for (const auto& [peer, contact] : contacts_.all()) {
    if (sessions_.has_connection(peer) || !contacts_.is_in_use(peer)) continue;
    std::vector<SocketAddress> addresses = contacts_.details(peer).dialling_order();
    std::erase_if(addresses, [&](const SocketAddress& address) {
      return addresses_.is_own(address) || !protect_.may_reveal_ip_to_addr(peer, address);
    });
    for (const SocketAddress& address :
         std::span{addresses}.first(std::min(addresses.size(), max_reconnect_addresses))) {
      dial(now, *counterpart(peer), PacketPath::direct(address));
    }
  }
}

Deadline Routes::next_deadline() const {
  Deadline next;
  if (!contacts_.all().empty()) next = next_reconnect_;
  for (const auto& [token, route] : routes_)
    next = earliest(next, route.hold_until, route.next_signal, route.fallback_at);
  for (const auto& [peer, upgrade] : upgrades_) next = earliest(next, upgrade.due);
  return next;
}

}  // namespace tvq
