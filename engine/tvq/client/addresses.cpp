/*
 * Gathers what the interfaces, a port mapping and outside observers say of our address, and turns
 * it into candidate lists, a NAT verdict and the choice of relay. STUN answers and other reports
 * meet in note_observed, which keeps one observation for each observer; the verdicts are computed
 * anew from those at each call. Protection gates the probes, drops the mapping and decides whether
 * a peer gets our addresses or just the relay. A change of network or protection makes the next
 * probe due at once.
 */
#include "tvq/client/addresses.hpp"

namespace tvq {
namespace {

constexpr std::string_view adopted_relay_key = "helper";

constexpr std::size_t max_addresses = AddrCandidates::max_candidates;
constexpr std::size_t max_observations = 16;

constexpr std::size_t max_stun_servers = 4;
constexpr Micros stun_timeout = 700ms;
constexpr DutyIntervals stun_retry{20s, 20s, 120s, 300s};
constexpr Micros stun_refresh = 600s;

}  // namespace

void add_address(std::vector<SocketAddress>& list, const SocketAddress& address) {
  if (std::ranges::find(list, address) == list.end()) list.push_back(address);
}

// A relay that is already configured wins over the saved one. The forward relay is set last, since
// it depends on the relay loaded here.
Addresses::Addresses(Context& context, const Protect& protect) : context_(context), protect_(protect) {
  if (context_.config.accept_helpers && !home_relay()) {
    if (const auto saved = context_.store->get(adopted_relay_key))
      context_.config.relay = records::read_address(*saved);
  }
  update_forward_relay();
}

std::vector<SocketAddress> Addresses::own_addresses() const {
  const std::vector<SocketAddress>& local = context_.network.local_addresses;
  // A symmetric NAT shows every observer another port; those must not crowd out the interfaces.
  const std::size_t room = max_addresses - std::min(local.size(), max_addresses / 2);
  // The mapped address also uses up room: with three interfaces, room is 8 - 3 = 5, so a mapping
  // leaves four places for observed addresses. With six interfaces room is still 4, because at
  // most half is reserved.
  std::vector<SocketAddress> own;
  if (mapped_) own.push_back(*mapped_);
  for (const Observation& seen : observations_) {
    if (own.size() < room && is_vouched(seen)) add_address(own, seen.mapped);
  }
  for (const SocketAddress& address : local) {
    if (own.size() < max_addresses) add_address(own, address);
  }
  return own;
}

bool Addresses::is_vouched(const Observation& seen) const {
  // The count includes `seen` itself, so more than one means that another observer reports the
  // same address and port.
  return !seen.unvouched || std::ranges::count(observations_, seen.mapped, &Observation::mapped) > 1;
}

bool Addresses::is_local(const SocketAddress& address) const {
  return std::ranges::count(context_.network.local_addresses, address) > 0;
}

bool Addresses::is_own(const SocketAddress& address) const {
  return address == mapped_ || is_local(address) ||
         std::ranges::count(observations_, address, &Observation::mapped) > 0;
}

AddrCandidates Addresses::own_addr_candidates() const {
  AddrCandidates own{.relay = relay()};
  if (const NatProfile nat = nat_info(); nat.symmetric && !mapped_) {
    // With a steady step the highest port is the base for the stride, even if it was not the last
    // one listed: 4001, 4005, 4003 gives 4005. Without a step, the last port listed is used. A
    // mapping makes this guess needless, so it skips the branch.
    const std::uint16_t port = nat.port_step != 0 ? std::ranges::max(nat.recent_ports) : nat.recent_ports.back();
    const auto with_port = std::ranges::find(observations_, port, [](const auto& seen) { return seen.mapped.port; });
    own.candidates = {with_port->mapped};
    own.stride = static_cast<std::int32_t>(nat.port_step);
    own.symmetric = true;
    return own;
  }
  if (mapped_) own.candidates.push_back(*mapped_);
  for (const Observation& seen : observations_) {
    if (is_vouched(seen)) add_address(own.candidates, seen.mapped);
  }
  for (const SocketAddress& address : context_.network.local_addresses) {
    // Local addresses go in front, so the cut to the limit below drops observed ones first.
    if (std::ranges::count(own.candidates, address) == 0) own.candidates.insert(own.candidates.begin(), address);
  }
  if (own.candidates.size() > max_addresses) own.candidates.resize(max_addresses);
  return own;
}

AddrCandidates Addresses::hidden_candidates() const {
  AddrCandidates hidden{.relay = relay()};
  if (hidden.relay) hidden.candidates = {*hidden.relay};
  return hidden;
}

AddrCandidates Addresses::addr_candidates_for(const std::optional<IdentityKey>& peer) const {
  return protect_.may_see_address(peer) ? own_addr_candidates() : hidden_candidates();
}

NatProfile Addresses::nat_info() const {
  // An address that one unvouched observer alone reports says nothing of the NAT: it may be a lie.
  std::vector<Observation> counted;
  for (const Observation& seen : observations_) {
    const auto same_ip = [&](const Observation& other) { return other.mapped.ip == seen.mapped.ip; };
    // Only the IP has to agree here, unlike in is_vouched: behind a symmetric NAT the ports differ
    // between observers, and that difference is what the classification needs.
    if (!seen.unvouched || std::ranges::count_if(observations_, same_ip) > 1) counted.push_back(seen);
  }
  return classify_nat(counted, context_.node.dht().inbound_seen());
}

std::optional<SocketAddress> Addresses::public_address() const {
  TVQ_TRY(ip, nat_info().external_ip);
  return std::ranges::find(observations_, ip, [](const Observation& seen) { return seen.mapped.ip; })->mapped;
}

bool Addresses::is_open() const {
  // A neighbour behind the same router also sees our local address.
  const bool seen_from_outside =
      std::ranges::any_of(observations_, [](const Observation& seen) { return !udp::is_private_ip(seen.mapped.ip); });
  // Once any public address has been reported, only a public interface address that an observer
  // confirms counts. Until then, a confirmed private one is enough.
  return std::ranges::any_of(observations_, [&](const Observation& seen) {
    return is_local(seen.mapped) && udp::is_private_ip(seen.mapped.ip) != seen_from_outside;
  });
}

std::string_view Addresses::nat_type_name() const {
  if (mapped_) return "mapped";
  const NatProfile nat = nat_info();
  if (nat.symmetric) return nat.port_step != 0 ? "symmetric-seq" : "symmetric-random";
  if (observations_.empty()) return "unknown";
  if (is_open()) return "open";
  return nat.full_cone_hint ? "full-cone" : "cone";
}

bool Addresses::is_publicly_reachable() const {
  return mapped_ || context_.node.dht().inbound_seen() || std::ranges::any_of(observations_, [&](const auto& seen) {
           return is_local(seen.mapped) && !udp::is_private_ip(seen.mapped.ip);
         });
}

void Addresses::note_observed(Instant now, const SocketAddress& observer, const SocketAddress& address, bool vouched) {
  const auto known = std::ranges::find(observations_, observer, &Observation::server);
  if (known != observations_.end()) {
    // Copied, because the erasures below invalidate `known` while the old address is still needed.
    const SocketAddress before = known->mapped;
    if (before == address) return;
    if (nat_info().symmetric) {
      // Differing ports are normal here, so just this observer's report is replaced and the others
      // stay valid.
      observations_.erase(known);
    } else {
      // The NAT has given us a new binding. What others saw of the old one would make it look symmetric.
      keepalive_.note_reflexive_addr(now, before, address);
      std::erase_if(observations_, [&](const Observation& seen) { return seen.mapped == before; });
    }
  }
  // The new report goes to the back, so the front is the oldest and is the one to give way at 16.
  if (observations_.size() == max_observations) observations_.erase(observations_.begin());
  observations_.push_back({observer, address, !vouched});
}

void Addresses::set_mapped_addr(Instant now, std::optional<SocketAddress> address) {
  if (protect_.is_on()) address.reset();
  // Maintenance is hurried only when the stored value really changes; a repeated report costs
  // nothing.
  if (std::exchange(mapped_, address) != address) context_.hurry_maintenance(now);
}

void Addresses::adopt_home_relay(const SocketAddress& relay) {
  context_.config.relay = relay;
  records::put_address(*context_.store, adopted_relay_key, relay);
  update_forward_relay();
}

void Addresses::set_helper(const std::optional<SocketAddress>& helper) {
  helper_ = helper;
  update_forward_relay();
}

void Addresses::update_forward_relay() {
  // The helper comes before the home relay here, whereas relay() names the home relay first. This
  // must run after each change of helper, home relay or protection, or the node keeps the old
  // choice.
  context_.node.set_forward_relay(!protect_.is_on() ? std::nullopt : helper_ ? helper_ : home_relay());
}

std::optional<Micros> Addresses::stun_wait(Instant now) const {
  if (!protect_.public_probe_allowed()) return std::nullopt;
  return std::max(stun_deadline_ - now, Micros::zero());
}

std::size_t Addresses::stun_probe(Instant now, std::span<const SocketAddress> servers) {
  if (!protect_.public_probe_allowed()) return 0;
  const bool settled = !servers.empty() && !observations_.empty();
  // Set even when there are no servers, so that the wait does not stay at zero and cause constant
  // probing.
  stun_deadline_ = now + (settled ? stun_refresh : context_.power.pick(stun_retry));
  std::erase_if(stun_pending_, [&](const auto& pending) { return pending.second.sent + stun_timeout <= now; });

  const auto asked = servers.first(std::min(servers.size(), max_stun_servers));
  for (const SocketAddress& server : asked) {
    const auto transaction = context_.random.draw<stun::TransactionId>();
    stun_pending_[transaction] = {server, now};
    context_.outgoing.push_back({server, stun::binding_request(transaction)});
  }
  return asked.size();
}

bool Addresses::offer_stun(Instant now, const SocketAddress& from, ByteView datagram) {
  if (stun_pending_.empty()) return false;
  TVQ_TRY_OR(response, false, stun::parse_binding_response(datagram));
  // Extracting lets each request be answered once; a duplicate finds nothing and is passed on. An
  // answer after 800 ms that still finds its request is consumed, but its address is not noted.
  const auto pending = stun_pending_.extract(response.transaction);
  if (!pending) return false;
  if (from == pending.mapped().server && now <= pending.mapped().sent + stun_timeout) {
    note_observed(now, from, response.mapped);
  }
  return true;
}

void Addresses::on_network_changed() {
  observations_.clear();
  mapped_.reset();
  stun_pending_.clear();
  probe_again();
}

void Addresses::on_protection_changed(Instant now) {
  // Passing the current mapping back in drops it if protection is now on. Turning protection off
  // does not bring it back; that takes a new report.
  set_mapped_addr(now, mapped_);
  update_forward_relay();
  probe_again();
}

void Addresses::probe_again() {
  // A zero deadline lies in the past, so stun_wait returns zero wherever probing is allowed.
  stun_deadline_ = {};
  context_.network.wake_helpers = true;
}

}  // namespace tvq
