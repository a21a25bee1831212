#include "support/simulator.hpp"

#include <stdexcept>

#include "tvq/foundation/result.hpp"

namespace tvq::sim {
namespace {

constexpr std::uint16_t default_port = 7000;
constexpr std::uint16_t first_extra_port = 50'000;
constexpr unsigned max_ticks_at_once = 1000;

}  // namespace

Network::Network(std::uint64_t seed, Instant start) : now_(start), random_(seed) {}

RandomSource& Network::new_random() { return streams_.emplace_back(random_.next_u64()); }

SocketAddress Network::new_address() {
  const auto [high, low] = big_endian(++addresses_given_);
  return {IpAddress::v4(44, high, low, 1), default_port};
}

SocketAddress Network::new_private_address() {
  const auto [high, low] = big_endian(++addresses_given_);
  return {IpAddress::v4(10, high, low, 1), default_port};
}

Nat& Network::add_nat(NatKind kind) {
  const IpAddress ip = new_address().ip;
  return nats_.try_emplace(ip, kind, ip, random_).first->second;
}

void Network::attach(Endpoint& endpoint, const SocketAddress& address, Nat* nat) {
  const auto [known, is_new] = ids_.try_emplace(&endpoint, hosts_.size());
  const HostId id = known->second;
  if (is_new) {
    hosts_.emplace_back();
  } else {
    unbind(id);
  }
  hosts_[id] = {&endpoint, nat, address};
  if (!sockets_.emplace(Place{nat, address}, id).second) throw std::logic_error(address.to_string() + " is in use");
}

void Network::detach(Endpoint& endpoint) {
  const auto known = ids_.extract(&endpoint);
  if (!known) return;
  unbind(known.mapped());
  deadlines_.erase(known.mapped());
  hosts_[known.mapped()] = {};
}

void Network::unbind(HostId id) {
  std::erase_if(sockets_, [&](const auto& socket) { return socket.second == id; });
}

SocketAddress Network::address_of(const Endpoint& endpoint) const { return hosts_[id_of(endpoint)].address; }

void Network::set_link(const Endpoint& a, const Endpoint& b, const Link& link) {
  links_[{id_of(a), id_of(b)}] = links_[{id_of(b), id_of(a)}] = link;
}

void Network::partition(const std::vector<const Endpoint*>& one_side, const std::vector<const Endpoint*>& other_side) {
  for (const Endpoint* a : one_side) {
    for (const Endpoint* b : other_side) {
      sever(id_of(*a), id_of(*b));
      sever(id_of(*b), id_of(*a));
    }
  }
}

void Network::sever(HostId from, HostId to) {
  if (severed_.size() <= from) severed_.resize(from + 1);
  if (severed_[from].size() <= to) severed_[from].resize(to + 1);
  severed_[from][to] = true;
}

void Network::inject(const SocketAddress& from, const SocketAddress& to, Bytes bytes) {
  in_flight_.emplace(now_, InFlight{nullptr, from, to, std::move(bytes)});
}

void Network::run_for(Micros time) {
  (void)run_until([] { return false; }, time);
}

bool Network::run_until(const std::function<bool()>& done, Micros limit) {
  const Instant end = now_ + limit;
  for (HostId id = 0; id < hosts_.size(); ++id) {
    hosts_[id].ticks_at_once = 0;
    if (hosts_[id].endpoint) poll(id);
  }
  while (!done()) {
    if (!step(end)) {
      now_ = end;
      return done();
    }
  }
  return true;
}

bool Network::step(Instant end) {
  const Deadline arrival = in_flight_.empty() ? Deadline{} : in_flight_.begin()->first;
  const Deadline next = earliest(arrival, deadlines_.least());
  if (!next || *next > end) return false;

  now_ = std::max(now_, *next);
  if (next == arrival) {
    deliver(in_flight_.extract(in_flight_.begin()).mapped());
  } else {
    tick(*deadlines_.pop_due(now_));
  }
  return true;
}

void Network::tick(HostId id) {
  Host& host = hosts_[id];
  if (std::exchange(host.last_tick, now_) != now_) host.ticks_at_once = 0;
  if (++host.ticks_at_once > max_ticks_at_once) {
    throw std::logic_error("the endpoint at " + host.address.to_string() +
                           " has a deadline that its tick never serves");
  }
  host.endpoint->tick(now_);
  poll(id);
}

std::optional<Network::HostId> Network::host_at(const Place& place) const {
  const auto socket = sockets_.find(place);
  if (socket == sockets_.end()) return std::nullopt;
  return socket->second;
}

std::optional<Network::HostId> Network::recipient(const InFlight& datagram) const {
  const auto nat = nats_.find(datagram.to.ip);
  if (nat == nats_.end()) return host_at({datagram.within, datagram.to});
  TVQ_TRY(inside, nat->second.inside_of(datagram.to.port));
  return host_at({&nat->second, inside});
}

void Network::deliver(const InFlight& datagram) {
  Place place{datagram.within, datagram.to};
  if (const auto nat = nats_.find(datagram.to.ip); nat != nats_.end()) {
    const auto inside = nat->second.inbound(now_, datagram.from, datagram.to.port);
    if (!inside) return;
    place = {&nat->second, *inside};
  }
  const auto id = host_at(place);
  if (!id) return;

  Host& host = hosts_[*id];
  if (place.second == host.address) {
    host.routes.erase(datagram.from);
  } else {
    host.routes[datagram.from] = place.second.port;
  }
  host.endpoint->receive(now_, datagram.from, datagram.bytes);
  poll(*id);
}

void Network::poll(HostId id) {
  Endpoint& endpoint = *hosts_[id].endpoint;
  while (auto outgoing = endpoint.poll_transmit(now_)) send(id, std::move(*outgoing));
  deadlines_.set(id, endpoint.next_deadline(now_));
}

SocketAddress Network::socket_for(HostId id, const Outgoing& outgoing) {
  const Host& host = hosts_[id];
  SocketAddress socket = host.address;
  if (outgoing.extra_socket) {
    socket.port = static_cast<std::uint16_t>(first_extra_port + *outgoing.extra_socket);
    sockets_.try_emplace({host.nat, socket}, id);
  } else if (const auto route = host.routes.find(outgoing.transmit.to); route != host.routes.end()) {
    socket.port = route->second;
  }
  return socket;
}

void Network::send(HostId id, Outgoing outgoing) {
  if (outgoing.transmit.bytes.size() > max_datagram_size) return;
  Packet packet{now_, socket_for(id, outgoing), outgoing.transmit.to, std::move(outgoing.transmit.bytes)};

  Nat* nat = hosts_[id].nat;
  const bool stays_inside = nat && host_at({nat, packet.to});
  if (nat && !stays_inside) packet.from = nat->outbound(now_, packet.from, packet.to);
  if (tap_ && !tap_(packet)) return;

  InFlight datagram{stays_inside ? nat : nullptr, packet.from, packet.to, std::move(packet.bytes)};
  if (const auto to = recipient(datagram)) return carry(id, *to, std::move(datagram));
  // Nobody is there now, but a NAT may open or a host arrive while the datagram is on its way.
  in_flight_.emplace(now_ + default_link_.delay, std::move(datagram));
}

void Network::carry(HostId from, HostId to, InFlight datagram) {
  if (is_severed(from, to)) return;
  const auto own_link = links_.find({from, to});
  const Link& link = own_link == links_.end() ? default_link_ : own_link->second;

  Instant departure = now_;
  if (link.bits_per_second > 0) {
    const auto time_for = [&](std::uint64_t bytes) {
      return std::chrono::nanoseconds{bytes * 8 * 1'000'000'000 / link.bits_per_second};
    };
    auto& busy_until = busy_until_[{from, to}];
    if (busy_until < now_) busy_until = now_;
    if (busy_until - now_ > time_for(link.queue_bytes)) return;
    busy_until += time_for(datagram.bytes.size());
    departure = std::chrono::ceil<Micros>(busy_until);
  }
  if (chance(link.loss)) return;

  const auto arrival = [&] {
    const std::uint64_t held = chance(link.reordering) ? random_.below(to_micros(link.reorder_delay)) : 0;
    return departure + link.delay + from_micros(held);
  };
  if (chance(link.duplication)) in_flight_.emplace(arrival(), datagram);
  in_flight_.emplace(arrival(), std::move(datagram));
}

}  // namespace tvq::sim
