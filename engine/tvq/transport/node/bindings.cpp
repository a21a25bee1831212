#include "tvq/transport/node/bindings.hpp"

namespace tvq {
namespace {

using node::ServiceKind;

constexpr std::string_view cookie_label = "tvq/relay-bind";
constexpr std::size_t max_parties = 2;

}  // namespace

Instant RelayBindings::Binding::last_seen() const {
  Instant latest;
  for (const Party& party : parties) latest = std::max(latest, party.last_seen);
  return latest;
}

bool RelayBindings::Binding::lists(std::span<const SocketAddress> addresses) const {
  return std::ranges::all_of(addresses, [&](const SocketAddress& address) {
    return std::ranges::count(parties, address, &Party::address) > 0;
  });
}

// All of the addresses get a place, or none does.
bool RelayBindings::Binding::join(Instant now, std::span<const SocketAddress> addresses) {
  const auto is_joining = [&](const Party& party) { return std::ranges::count(addresses, party.address) > 0; };
  const auto stays = [&](const Party& party) { return !is_joining(party) && now - party.last_seen < lifetime; };
  if (std::ranges::count_if(parties, stays) + addresses.size() > max_parties) return false;

  std::erase_if(parties, std::not_fn(stays));
  for (const SocketAddress& address : addresses) parties.push_back({address, now});
  return true;
}

bool RelayBindings::Binding::may_answer_chain(Instant now, const SocketAddress& from) {
  std::erase_if(next_chain_answer, [&](const auto& entry) { return !lists({&entry.first, 1}); });
  Instant& next = next_chain_answer[from];
  if (now < next) return false;
  next = now + chain_answer_gap;
  return true;
}

void RelayBindings::on_bind_request(Instant now, const SocketAddress& from, const node::Service& service) {
  const BindingKey key = service.binding_key();
  const auto cookie = WireReader{service.body}.fixed<Cookie>();
  const bool proven = cookie && cookies_.check(now, from, cookie_label, *cookie);
  // A forged source could otherwise have any number of answers aimed at it through a key that is bound already.
  if (!(proven && bindings_.contains(key)) && !admit_binding(now, key, from)) return;

  Binding& binding = bindings_[key];
  if (proven) binding.verified = true;
  if (!binding.join(now, {&from, 1})) return;

  const Cookie fresh = cookies_.make(now, from, cookie_label);
  out_.send(from, node::service_header(ServiceKind::BindReply, key).socket_address(from).raw(fresh).take());
}

void RelayBindings::on_chain_bind(Instant now, const SocketAddress& from, const node::Service& service) {
  const auto hops = WireReader{service.body}.list(node::max_chain_hops, &WireReader::socket_address);
  const auto is_allowed = [&](const SocketAddress& hop) {
    return udp::unmap_ipv4(hop) != from && node::forward_target_allowed(from, hop);
  };
  if (!hops || hops->empty() || !std::ranges::all_of(*hops, is_allowed)) return;

  const BindingKey key = service.binding_key();
  const SocketAddress next = udp::unmap_ipv4(hops->front());
  const std::array joining{from, next};
  // A chain carries no cookie, so its source is never proven. A repeat from the two addresses already bound renews
  // their places at once, whoever sent it, and only its answers are rationed by the binding: forged repeats then
  // neither starve the owner's refreshes nor draw more than a trickle of packets.
  if (const auto bound = bindings_.find(key); bound != bindings_.end() && bound->second.lists(joining)) {
    Binding& binding = bound->second;
    if (!binding.join(now, joining)) return;
    if (budget_.is_spent(now) || !binding.may_answer_chain(now, from)) return budget_.count_refusal();
  } else if (!admit_binding(now, key, from) || !bindings_[key].join(now, joining) ||
             !bindings_[key].may_answer_chain(now, from)) {
    return;
  }

  const auto beyond = std::span{*hops}.subspan(1);
  out_.send(from, node::service_header(ServiceKind::BindReply, key).socket_address(from).take());
  out_.send(next, beyond.empty() ? node::service_packet(ServiceKind::BindRequest, key, {})
                                 : node::relay_chain_packet(key, beyond));
}

bool RelayBindings::relay(Instant now, const SocketAddress& from, const node::Service& service) {
  const auto binding = bindings_.find(service.binding_key());
  if (binding == bindings_.end()) return false;

  auto& parties = binding->second.parties;
  const auto sender = std::ranges::find(parties, from, &Party::address);
  if (sender == parties.end()) return true;
  sender->last_seen = now;

  const auto other = std::ranges::find_if(parties, [&](const Party& party) { return party.address != from; });
  if (other != parties.end() && budget_.charge(now, service.body.size())) {
    budget_.count_relayed(service.body.size());
    out_.send(other->address, node::service_packet(service.kind, service.key, service.body));
  }
  return true;
}

std::size_t RelayBindings::count_recent(Instant now) const {
  return std::ranges::count_if(bindings_, [&](const auto& entry) { return now - entry.second.last_seen() < lifetime; });
}

bool RelayBindings::admit_binding(Instant now, const BindingKey& key, const SocketAddress& from) {
  if (++admissions_.at(now, from.ip) <= max_admissions_per_minute && !budget_.is_spent(now)) {
    if (bindings_.contains(key)) return true;
    if (is_full()) {
      std::erase_if(bindings_, [&](const auto& entry) { return now - entry.second.last_seen() >= lifetime; });
    }
    if (is_full()) evict_unproven();
    if (!is_full()) return true;
  }
  budget_.count_refusal();
  return false;
}

bool RelayBindings::is_full() const {
  return bindings_.size() >= (limits_.bindings == 0 ? max_bindings : std::min(limits_.bindings, max_bindings));
}

void RelayBindings::evict_unproven() {
  auto oldest = bindings_.end();
  for (auto entry = bindings_.begin(); entry != bindings_.end(); ++entry) {
    const Binding& binding = entry->second;
    if (binding.verified || binding.parties.size() == max_parties) continue;
    if (oldest == bindings_.end() || binding.last_seen() < oldest->second.last_seen()) oldest = entry;
  }
  if (oldest != bindings_.end()) bindings_.erase(oldest);
}

}  // namespace tvq
