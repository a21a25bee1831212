// How a route tries to reach its peer: directly, by punching, and through a relay when those fail.
#include <fmt/format.h>

#include "tvq/client/routes/routes.hpp"

namespace tvq {
namespace {

// Direct attempts get this head start on the relay.
constexpr Micros fallback_delay = 1500ms;
// A redeemer who hides reaches the inviter through its relay alone, which takes longer.
constexpr Micros hidden_redeemer_hold = 32s;

constexpr Micros signal_interval = 1s;
// A signal is answered unless ours has only just gone out, or two sides would answer each other for ever.
constexpr Micros signal_gap = 900ms;

// Of 2,048 random ports, one meets one of 256 sockets all but certainly.
constexpr std::uint32_t spray_ports = 2048;
constexpr std::uint16_t extra_sockets = 256;

}  // namespace

bool Routes::may_send_to(const SocketAddress& address) const {
  const bool nonsense = address.port == 0 || address.ip.is_unspecified() || address.ip.is_multicast();
  const bool too_early = context_.config.lan_after_internet && udp::is_private_ip(address.ip);
  return !nonsense && !too_early && !addresses_.is_own(address);
}

std::vector<SocketAddress> Routes::usable(const Counterpart& who, std::span<const SocketAddress> addresses) const {
  std::vector<SocketAddress> targets;
  if (!may_go_direct(who)) return targets;
  for (const SocketAddress& address : addresses) {
    const bool forbidden = who.identity && !protect_.may_reveal_ip_to_addr(*who.identity, address);
    if (!forbidden && may_send_to(address)) targets.push_back(address);
  }
  return targets;
}

std::vector<SocketAddress> Routes::invite_targets(const Counterpart& who,
                                                  std::span<const SocketAddress> addresses) const {
  if (may_go_direct(who) || protect_.ip_protection_engaged()) return usable(who, addresses);
  // While nobody may see our address, a link that names addresses in our own network is taken as consent to be seen
  // there, as it is at the inviter; a public address stays unused.
  std::vector<SocketAddress> targets;
  std::ranges::copy_if(addresses, std::back_inserter(targets), [&](const SocketAddress& address) {
    return udp::is_private_ip(address.ip) && may_send_to(address);
  });
  return targets;
}

void Routes::dial(Instant now, const Counterpart& who, const PacketPath& path) {
  if (!who.dials || node_.knows_address(path, who.keys.psk_id)) return;
  node_.start_handshake(now, path, who.keys.psk_id, who.keys.psk, who.identity);
}

SpraySettings Routes::spray_for(const Counterpart& who, const AddrCandidates& ours,
                                const AddrCandidates& theirs) const {
  if (context_.power.saver || ours.hidden() || theirs.hidden()) return {};
  if (theirs.random_ports() && !ours.symmetric) {
    // Around an address that we may send to at all, as any other packet of the attempt.
    const std::vector<SocketAddress> targets = usable(who, theirs.candidates);
    if (targets.empty()) return {};
    return {.budget = spray_ports, .base = targets.front().ip};
  }
  if (ours.random_ports() && !theirs.symmetric) return {.extra_sockets = extra_sockets};
  return {};
}

bool Routes::punch(Instant now, Route& route, const AddrCandidates& theirs, const SpraySettings& spray) {
  if (theirs.hidden()) return false;
  std::vector<SocketAddress> targets = usable(route.who, client::expand_reach_record(theirs));
  if (targets.empty()) return false;
  // Extra sockets send to the first two targets only, and it is the public ones that need them.
  std::ranges::stable_partition(targets, [](const SocketAddress& target) { return !udp::is_private_ip(target.ip); });
  node_.start_punch(now, route.who.keys.relay_token, std::move(targets), spray);
  route.punching = true;
  return true;
}

void Routes::attempt_connections(Instant now, const Counterpart& who, const AddrCandidates& theirs) {
  if (!may_go_direct(who)) neighbours_.choose_helper(now);
  const AddrCandidates ours = candidates_for(who);
  Route& route = hold(now, who);
  bind_common_relay(now, route, ours, theirs);
  // Every record is a new attempt: a relay may keep a binding for its former parties longer than a handshake tries.
  route.fallback_done = false;

  const SpraySettings spray = spray_for(who, ours, theirs);
  last_diagnosis_ =
      fmt::format("me={} peer={} spray={} aux={} relay={}", ours.nat_class(), theirs.nat_class(),
                  spray.base.has_value(), spray.extra_sockets, route.relay ? route.relay->address.to_string() : "none");

  const bool hopeless = ours.random_ports() && theirs.random_ports();
  const bool punches = !(hopeless && route.relay) && punch(now, route, theirs, spray);
  if (punches) {
    progress_.report_progress(now, spray.base || spray.extra_sockets > 0 ? "ports" : "direct");
    for (const SocketAddress& address : usable(who, theirs.candidates)) dial(now, who, PacketPath::direct(address));
  }
  if (!route.relay) {
    if (!punches || hopeless) report_no_way(now, who, hopeless);
  } else if (!punches) {
    fall_back_to_relay(now, route);
  } else if (!route.fallback_at) {
    route.fallback_at = now + fallback_delay;
  }
}

void Routes::report_no_way(Instant now, const Counterpart& who, bool blocked) {
  progress_.report_progress(now, blocked ? "blocked" : "waiting");
  if (who.identity && !may_go_direct(who)) context_.push_event(event::DirectConsentNeeded{*who.identity, false});
  neighbours_.request_helper(now);
}

void Routes::refresh_path(Instant now, const Counterpart& who, const AddrCandidates& theirs) {
  punch(now, hold(now, who), theirs, spray_for(who, candidates_for(who), theirs));
  // A peer that is not punching itself may still take a packet at its new address.
  const std::vector<SocketAddress> targets = usable(who, theirs.candidates);
  if (!theirs.hidden() && !targets.empty()) move_session(now, *who.identity, targets.back());
}

void Routes::move_session(Instant now, const IdentityKey& peer, const SocketAddress& address) {
  Connection* connection = sessions_.peer_connection(peer);
  if (!connection) return;
  connection->note_remote_address(PacketPath::direct(address));
  sessions_.probe(now, peer);
}

void Routes::approach(Instant now, const Counterpart& who, std::span<const SocketAddress> addresses,
                      const std::optional<SocketAddress>& relay) {
  const std::vector<SocketAddress> targets = invite_targets(who, addresses);
  for (const SocketAddress& address : targets) dial(now, who, PacketPath::direct(address));
  if (relay) {
    add_invite_route(now, *relay, who);
    if (protect_.ip_protection_engaged()) {
      Route& route = hold(now, who);
      route.hold_until = std::max(route.hold_until, now + hidden_redeemer_hold);
    }
  } else if (!targets.empty()) {
    punch(now, hold(now, who), {.candidates = targets}, {});
  }
}

void Routes::add_invite_route(Instant now, const SocketAddress& relay, const Counterpart& who) {
  Route& route = hold(now, who);
  route.asking = true;
  route.fallback_done = false;
  bind(now, route, relay);
}

void Routes::offline_connect_contact(Instant now, const IdentityKey& peer, const SocketAddress& address) {
  const auto who = counterpart(peer);
  if (!who) return;
  if (!protect_.may_reveal_ip_to_addr(peer, address)) {
    return context_.push_event(event::DirectConsentNeeded{peer, udp::is_private_ip(address.ip)});
  }
  contacts_.note_nearby_address(peer, address);
  if (!sessions_.has_connection(peer)) dial(now, *who, PacketPath::direct(address));
}

void Routes::send_addr_update(Instant now, Route& route) {
  const MeetingKeys& keys = route.who.keys;
  const Bytes record = client::encode_reach_record(candidates_for(route.who));
  node_.send_service_data(route.relay->address, *route.relay->relay_key,
                          crypto::seal_counter_prefixed(keys.signal_key, keys.relay_token, record, context_.random));
  route.last_signal = now;
  route.next_signal = route.asking ? Deadline{now + signal_interval} : std::nullopt;
}

void Routes::fall_back_to_relay(Instant now, Route& route) {
  if (!route.relay || route.upgrade || in_session(route.who) || std::exchange(route.fallback_done, true)) return;
  hold(now, route.who);
  dial(now, route.who, *route.relay);
  const std::string before = last_diagnosis_.value_or("");
  last_diagnosis_ = before.substr(0, before.find('\n')) + "\n -> relay " + route.relay->address.to_string();
  progress_.report_progress(now, "relay");
}

void Routes::on_relay_registered(Instant now, const node::RelayRegistered& registered) {
  addresses_.note_observed(now, registered.relay, registered.observed);
  Route* route = route_bound_as(registered.key);
  if (!route || route->relay->address != registered.relay || !route->asking || route->next_signal) return;
  if (may_go_direct(route->who)) {
    send_addr_update(now, *route);
  } else {
    fall_back_to_relay(now, *route);
  }
}

void Routes::on_signal(Instant now, const node::ServiceData& signal) {
  for (const Counterpart& who : counterparts_bound_as(signal.key)) {
    const auto record = crypto::open_counter_prefixed(who.keys.signal_key, who.keys.relay_token, signal.payload);
    if (!record) continue;
    if (const auto theirs = client::decode_reach_record(*record)) {
      on_addr_update(now, who, PacketPath::relayed(signal.relay, signal.key), *theirs);
    }
    return;
  }
}

void Routes::on_addr_update(Instant now, const Counterpart& who, const PacketPath& via, const AddrCandidates& theirs) {
  Route& route = hold(now, who);
  route.relay = via;
  route.asking = false;
  route.next_signal.reset();
  if (now - route.last_signal >= signal_gap) send_addr_update(now, route);

  if (route.punching) return;
  if (punch(now, route, theirs, spray_for(who, candidates_for(who), theirs))) {
    route.fallback_at = now + fallback_delay;
  } else {
    fall_back_to_relay(now, route);
  }
}

void Routes::on_probe_answered(Instant now, const node::ProbeAnswered& answer) {
  const auto found = routes_.find(answer.key);
  if (found == routes_.end()) return;
  found->second.punching = false;
  const Counterpart who = found->second.who;
  if (!may_go_direct(who) || (who.identity && !protect_.may_reveal_ip_to_addr(*who.identity, answer.address))) return;

  if (in_session(who)) {
    routes_.erase(found);
    move_session(now, *who.identity, answer.address);
  } else if (who.dials) {
    // Not `dial`: a handshake that was started before the hole was open may be seconds from its next try.
    node_.start_handshake(now, PacketPath::direct(answer.address), who.keys.psk_id, who.keys.psk, who.identity);
  }
}

void Routes::on_probe_expired(Instant now, const node::ProbeExpired& expired) {
  const auto found = routes_.find(expired.key);
  if (found == routes_.end()) return;
  Route& route = found->second;
  route.punching = false;
  if (route.upgrade) {
    routes_.erase(found);
  } else if (route.relay) {
    fall_back_to_relay(now, route);
  } else {
    progress_.report_progress(now, "blocked");
    if (!addresses_.mapped()) neighbours_.request_helper(now);
  }
}

}  // namespace tvq
