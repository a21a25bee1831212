/*
 * Moves datagrams between endpoints on a virtual clock that jumps from event to event. Step by
 * step, the earliest arrival or deadline goes to receive or tick, then poll drains the endpoint
 * into send, which passes router and tap, and carry applies the link and queues the arrival in
 * in_flight_. Side by side, window gives each busy host a Turn to work in and calls send for all
 * of them once every turn is over, so that the draws from random_ in carry keep a fixed order.
 */
#include "support/simulator.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tvq/foundation/result.hpp"

namespace tvq::sim {
namespace {

constexpr std::uint16_t default_port = 7000;
constexpr std::uint16_t first_extra_port = 50'000;
constexpr unsigned max_ticks_at_once = 1000;

}  // namespace

// Points at the clock of the turn that this thread is running. It is null outside turns, where now
// falls back to now_.
thread_local const Instant* Network::working_now_ = nullptr;

/// Threads that run one job together, the caller's among them, until each has returned from it. A window is short,
/// so they wait for the next one spinning for a little while before they sleep.
class Network::Workers {
 public:
  explicit Workers(std::size_t count) {
    for (std::size_t i = 1; i < count; ++i) {
      threads_.emplace_back([this, i](const std::stop_token& stop) { serve(stop, i); });
    }
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() {
    // Stop is requested before the round moves on, so a woken thread returns without touching
    // job_, which is null by then. The lock closes the gap between a thread's check of round_ and
    // its sleep, in which a notification would be lost.
    for (std::jthread& thread : threads_) thread.request_stop();
    {
      const std::scoped_lock lock{mutex_};
      round_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
  }

  [[nodiscard]] std::size_t count() const { return threads_.size() + 1; }

  /// Calls the job with each thread's number, 0 for the caller's. Rethrows the first exception that it threw.
  void run(const std::function<void(std::size_t)>& job) {
    // Job and count are stored before the release increment of round_, and the workers read them
    // after an acquire load, so none starts with the values of an earlier round.
    job_ = &job;
    running_.store(threads_.size(), std::memory_order_relaxed);
    {
      const std::scoped_lock lock{mutex_};
      round_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    attempt(job, 0);
    if (!spin_until([&] { return running_.load(std::memory_order_acquire) == 0; })) {
      std::unique_lock lock{mutex_};
      finished_.wait(lock, [&] { return running_.load(std::memory_order_acquire) == 0; });
    }
    job_ = nullptr;
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  template <class Done>
  static bool spin_until(const Done& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::microseconds{50};
    for (unsigned i = 1;; ++i) {
      if (done()) return true;
      if (i % 64 == 0 && std::chrono::steady_clock::now() > give_up) return false;
    }
  }

  void serve(const std::stop_token& stop, std::size_t number) {
    std::uint64_t seen = 0;
    while (true) {
      const auto called = [&] { return round_.load(std::memory_order_acquire) != seen; };
      if (!spin_until(called)) {
        std::unique_lock lock{mutex_};
        wake_.wait(lock, called);
      }
      if (stop.stop_requested()) return;
      // No round can be skipped here, since run returns only after every worker has counted itself
      // out of the current one.
      seen = round_.load(std::memory_order_acquire);
      attempt(*job_, number);
      if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        const std::scoped_lock lock{mutex_};
        finished_.notify_one();
      }
    }
  }

  void attempt(const std::function<void(std::size_t)>& job, std::size_t number) {
    try {
      job(number);
    } catch (...) {
      const std::scoped_lock lock{mutex_};
      if (!failure_) failure_ = std::current_exception();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  const std::function<void(std::size_t)>* job_ = nullptr;
  std::atomic<std::uint64_t> round_{0};
  std::atomic<std::size_t> running_{0};
  std::exception_ptr failure_;
  // Declared last and so destroyed first: the threads are joined while the mutex and the condition
  // variables they use still exist.
  std::vector<std::jthread> threads_;
};

Network::Network(std::uint64_t seed, Instant start) : now_(start), random_(seed) {}

RandomSource& Network::new_random() { return streams_.emplace_back(random_.next_u64()); }

// The two bytes of the counter become the middle of the address: number 258 is 0x0102, so high is
// 1 and low is 2. Private addresses draw on the same counter.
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
  // A stream of its own, so that a router can work for the host behind it while other hosts run.
  return nats_.try_emplace(ip, kind, ip, new_random()).first->second;
}

// An endpoint that is attached again keeps its HostId, so its links and partitions still apply,
// but its Host is replaced, which forgets the routes learned on extra sockets.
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
  count_behind_nats();
}

void Network::count_behind_nats() {
  std::unordered_map<const Nat*, std::size_t> behind;
  for (const Host& host : hosts_) ++behind[host.nat];
  for (Host& host : hosts_) host.alone_behind_nat = host.nat && behind[host.nat] == 1;
}

// The emptied slot stays in hosts_, since a HostId is an index into it and new ids come from its
// size. A datagram still on its way here finds no socket and disappears.
void Network::detach(Endpoint& endpoint) {
  const auto known = ids_.extract(&endpoint);
  if (!known) return;
  unbind(known.mapped());
  deadlines_.erase(known.mapped());
  hosts_[known.mapped()] = {};
  count_behind_nats();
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

void Network::run_side_by_side(std::size_t threads) {
  workers_ = threads ? std::make_shared<Workers>(threads) : nullptr;
}

void Network::run_for(Micros time) {
  if (!workers_) {
    (void)run_until([] { return false; }, time);
    return;
  }
  const Instant end = now_ + time;
  poll_all();
  while (window(end)) {
  }
  now_ = end;
}

// Goes one event at a time even when there are workers, so that done is asked between events. An
// event exactly at the limit still happens, and done is asked once more after it.
bool Network::run_until(const std::function<bool()>& done, Micros limit) {
  const Instant end = now_ + limit;
  poll_all();
  while (!done()) {
    if (!step(end)) {
      now_ = end;
      return done();
    }
  }
  return true;
}

void Network::poll_all() {
  for (HostId id = 0; id < hosts_.size(); ++id) {
    hosts_[id].ticks_at_once = 0;
    if (hosts_[id].endpoint) poll(id);
  }
}

Deadline Network::next_event() const {
  return earliest(in_flight_.empty() ? Deadline{} : in_flight_.begin()->first, deadlines_.least());
}

bool Network::step(Instant end) {
  const Deadline next = next_event();
  if (!next || *next > end) return false;

  // A deadline may already lie in the past, and must not turn the clock back.
  now_ = std::max(now_, *next);
  // An arrival goes before a tick at the same time.
  if (!in_flight_.empty() && in_flight_.begin()->first == *next) {
    InFlight datagram = std::move(in_flight_.extract(in_flight_.begin()).mapped());
    SocketAddress socket;
    if (const auto id = let_in(now_, datagram, socket)) {
      receive(*id, {now_, datagram.from, socket, std::move(datagram.bytes)});
    }
  } else {
    tick(*deadlines_.pop_due(now_));
  }
  return true;
}

Micros Network::shortest_delay() const {
  Micros shortest = default_link_.delay;
  for (const auto& [hosts, link] : links_) shortest = std::min(shortest, link.delay);
  return shortest;
}

bool Network::window(Instant end) {
  const Deadline first = next_event();
  if (!first || *first > end) return false;
  now_ = std::max(now_, *first);
  // Nothing sent inside the window can arrive inside it.
  const Micros delay = shortest_delay();
  if (delay <= Micros::zero()) throw std::logic_error("hosts run side by side only over links with a delay");
  // until is exclusive, and the extra microsecond lets events exactly at end take part. With a
  // delay of 10 ms, a first event at 100 ms and an end of 150 ms, until is 110 ms, and what is
  // sent at 100 ms arrives then at the earliest. With an end of 105 ms it is 105.001 ms.
  const Instant until = std::min(now_ + delay, end + 1us);

  if (turns_.size() < hosts_.size()) turns_.resize(hosts_.size());
  std::vector<HostId> active;
  const auto join = [&](HostId id) -> Turn& {
    Turn& turn = turns_[id];
    if (!turn.active) {
      turn.active = true;
      turn.now = now_;
      turn.deadline.reset();
      active.push_back(id);
    }
    return turn;
  };
  // Routers decide on these arrivals before any host runs, so a mapping opened during this window
  // helps only datagrams that arrive in a later one.
  while (!in_flight_.empty() && in_flight_.begin()->first < until) {
    auto datagram = in_flight_.extract(in_flight_.begin());
    SocketAddress socket;
    if (const auto id = let_in(datagram.key(), datagram.mapped(), socket)) {
      join(*id).arrivals.push_back(
          {datagram.key(), datagram.mapped().from, socket, std::move(datagram.mapped().bytes)});
    }
  }
  for (Deadline due = deadlines_.least(); due && *due < until; due = deadlines_.least()) {
    join(*deadlines_.pop_due(*due)).deadline = due;
  }

  // The threads take the hosts longest first, so that the window ends soon after its busiest host is done. Which
  // thread runs a host changes nothing that the host sees.
  if (active.size() > 1) {
    std::ranges::sort(active, std::ranges::greater{}, [&](HostId id) { return turns_[id].took; });
    std::atomic<std::size_t> next{0};
    // Each thread takes the next index until none is left, so no host is run by two threads.
    // take_turn writes only to that host's Host and Turn and to a router that serves it alone;
    // sockets_ is only read meanwhile.
    workers_->run([&](std::size_t) {
      for (std::size_t at = 0; (at = next.fetch_add(1, std::memory_order_relaxed)) < active.size();) {
        const auto started = std::chrono::steady_clock::now();
        take_turn(active[at], until);
        turns_[active[at]].took = std::chrono::steady_clock::now() - started;
      }
    });
  } else {
    for (const HostId id : active) take_turn(id, until);
  }

  // What was sent goes out in the order of sending; at the same time, in the order of the hosts.
  std::ranges::sort(active);
  std::vector<std::pair<HostId, Sent*>> sent;
  for (const HostId id : active) {
    for (Sent& one : turns_[id].sent) sent.emplace_back(id, &one);
  }
  std::ranges::stable_sort(sent, {}, [](const auto& one) { return one.second->at; });
  for (auto& [id, one] : sent) send(id, std::move(*one));
  for (const HostId id : active) {
    Turn& turn = turns_[id];
    turn.active = false;
    turn.arrivals.clear();
    turn.sent.clear();
    if (hosts_[id].endpoint) deadlines_.set(id, turn.deadline);
  }
  return true;
}

// Plays the host's arrivals and deadlines in order of time, an arrival first when both are due.
// With arrivals at 3 and 7 ms and a steady deadline at 5 ms, the calls are receive, tick, receive.
// A deadline at or after until stays in the Turn for window to put back into deadlines_.
void Network::take_turn(HostId id, Instant until) {
  Turn& turn = turns_[id];
  working_now_ = &turn.now;
  struct Restore {
    Restore() = default;
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;
    ~Restore() { working_now_ = nullptr; }
  } restore;
  auto arrival = turn.arrivals.begin();
  while (true) {
    const bool hears = arrival != turn.arrivals.end() && (!turn.deadline || arrival->time <= *turn.deadline);
    const Deadline next = hears ? Deadline{arrival->time} : turn.deadline;
    if (!next || *next >= until) break;
    turn.now = std::max(turn.now, *next);
    if (hears) {
      receive(id, *arrival++, &turn);
    } else {
      tick(id, &turn);
    }
  }
}

void Network::tick(HostId id, Turn* turn) {
  Host& host = hosts_[id];
  const Instant at = now();
  // Only ticks at one and the same time add up; the 1001st in a row throws.
  if (std::exchange(host.last_tick, at) != at) host.ticks_at_once = 0;
  if (++host.ticks_at_once > max_ticks_at_once) {
    throw std::logic_error("the endpoint at " + host.address.to_string() +
                           " has a deadline that its tick never serves");
  }
  host.endpoint->tick(at);
  poll(id, turn);
}

std::optional<Network::HostId> Network::host_at(const Place& place) const {
  const auto socket = sockets_.find(place);
  if (socket == sockets_.end()) return std::nullopt;
  return socket->second;
}

// Finds the host a datagram is meant for, so that send can choose the link. Sender and time play
// no part yet; let_in asks the router about them on arrival.
std::optional<Network::HostId> Network::recipient(const InFlight& datagram) const {
  const auto nat = nats_.find(datagram.to.ip);
  if (nat == nats_.end()) return host_at({datagram.within, datagram.to});
  TVQ_TRY(inside, nat->second.inside_of(datagram.to.port));
  return host_at({&nat->second, inside});
}

// socket is set to the address on the host's side of the router, by which receive tells the main
// socket from an extra one. Use it only when an id is returned.
std::optional<Network::HostId> Network::let_in(Instant at, const InFlight& datagram, SocketAddress& socket) const {
  Place place{datagram.within, datagram.to};
  if (const auto nat = nats_.find(datagram.to.ip); nat != nats_.end()) {
    const auto inside = nat->second.inbound(at, datagram.from, datagram.to.port);
    if (!inside) return std::nullopt;
    place = {&nat->second, *inside};
  }
  socket = place.second;
  return host_at(place);
}

void Network::receive(HostId id, const Arrival& arrival, Turn* turn) {
  Host& host = hosts_[id];
  // Replies follow the socket that heard the peer: after an arrival on port 50'002, datagrams to
  // that peer without an extra_socket leave from 50'002, until one arrives at the main address and
  // erases the route.
  if (arrival.socket == host.address) {
    host.routes.erase(arrival.from);
  } else {
    host.routes[arrival.from] = arrival.socket.port;
  }
  host.endpoint->receive(now(), arrival.from, arrival.bytes);
  poll(id, turn);
}

void Network::poll(HostId id, Turn* turn) {
  Endpoint& endpoint = *hosts_[id].endpoint;
  const Instant at = now();
  while (auto outgoing = endpoint.poll_transmit(at)) {
    Sent sent{at, socket_for(id, *outgoing), std::move(*outgoing)};
    if (turn) {
      // Dropped before the router is asked, as in send, so that an oversized datagram opens no
      // mapping.
      if (sent.outgoing.transmit.bytes.size() > max_datagram_size) continue;
      // The router of a host alone behind it serves nobody else, so it can work now; the tap sees all in order.
      const Host& host = hosts_[id];
      if (host.alone_behind_nat && !tap_ && !host_at({host.nat, sent.outgoing.transmit.to})) {
        const auto outside = host.nat->outbound(at, sent.socket, sent.outgoing.transmit.to);
        if (!outside) continue;
        sent.socket = *outside;
        sent.translated = true;
      }
      turn->sent.push_back(std::move(sent));
    } else {
      send(id, std::move(sent));
    }
  }
  const Deadline next = endpoint.next_deadline(at);
  if (turn) {
    turn->deadline = next;
  } else {
    deadlines_.set(id, next);
  }
}

SocketAddress Network::socket_for(HostId id, const Outgoing& outgoing) const {
  const Host& host = hosts_[id];
  SocketAddress socket = host.address;
  if (outgoing.extra_socket) {
    socket.port = static_cast<std::uint16_t>(first_extra_port + *outgoing.extra_socket);
  } else if (const auto route = host.routes.find(outgoing.transmit.to); route != host.routes.end()) {
    socket.port = route->second;
  }
  return socket;
}

void Network::send(HostId id, Sent sent) {
  Transmit& transmit = sent.outgoing.transmit;
  if (transmit.bytes.size() > max_datagram_size) return;
  Nat* nat = hosts_[id].nat;
  // An extra socket is bound at its first use, so that answers to it find the host.
  if (sent.outgoing.extra_socket) sockets_.try_emplace({nat, socket_for(id, sent.outgoing)}, id);
  Packet packet{sent.at, sent.socket, transmit.to, std::move(transmit.bytes)};

  const bool stays_inside = nat && !sent.translated && host_at({nat, packet.to});
  // A translated datagram already carries its outside source and must not pass the router twice.
  if (nat && !stays_inside && !sent.translated) {
    const auto outside = nat->outbound(sent.at, packet.from, packet.to);
    if (!outside) return;
    packet.from = *outside;
  }
  if (tap_ && !tap_(packet)) return;

  InFlight datagram{stays_inside ? nat : nullptr, packet.from, packet.to, std::move(packet.bytes)};
  if (const auto to = recipient(datagram)) return carry(id, *to, sent.at, std::move(datagram));
  // Nobody is there now, but a NAT may open or a host arrive while the datagram is on its way.
  in_flight_.emplace(sent.at + default_link_.delay, std::move(datagram));
}

void Network::carry(HostId from, HostId to, Instant at, InFlight datagram) {
  if (is_severed(from, to)) return;
  const auto own_link = links_.find({from, to});
  const Link& link = own_link == links_.end() ? default_link_ : own_link->second;

  Instant departure = at;
  if (link.bits_per_second > 0) {
    // At 1'000'000 bits per second, 1250 bytes take 10 ms. busy_until is the time when the line
    // falls idle, kept in nanoseconds so that rounding up to microseconds does not add up over
    // many datagrams.
    const auto time_for = [&](std::uint64_t bytes) {
      return std::chrono::nanoseconds{bytes * 8 * 1'000'000'000 / link.bits_per_second};
    };
    auto& busy_until = busy_until_[{from, to}];
    if (busy_until < at) busy_until = at;
    // The backlog is measured before this datagram joins it, so the one that crosses queue_bytes
    // still gets through.
    if (busy_until - at > time_for(link.queue_bytes)) return;
    busy_until += time_for(datagram.bytes.size());
    departure = std::chrono::ceil<Micros>(busy_until);
  }
  // A lost datagram has used its share of the bandwidth by now. chance draws no number for a
  // probability of 0, so a link without loss leaves the random sequence alone.
  if (chance(link.loss)) return;

  // Called afresh for each copy, so a duplicate can be held back while its twin is not.
  const auto arrival = [&] {
    const std::uint64_t held = chance(link.reordering) ? random_.below(to_micros(link.reorder_delay)) : 0;
    return departure + link.delay + from_micros(held);
  };
  if (chance(link.duplication)) in_flight_.emplace(arrival(), datagram);
  in_flight_.emplace(arrival(), std::move(datagram));
}

}  // namespace tvq::sim
