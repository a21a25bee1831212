#include "tvq/runtime/socket_table.hpp"

#include "tvq/foundation/queue.hpp"
#include "tvq/runtime/udp.hpp"

namespace tvq {
namespace {

constexpr std::size_t max_routes = 4096;
constexpr Micros extras_linger = 300s;

// After a switch, what still leaves through the old network is copied to the new one, which opens its NAT.
constexpr Micros pin_window = 3s;

constexpr std::uint32_t failures_before_rebind = 8;
constexpr Micros first_rebind_backoff = 5s;
constexpr Micros max_rebind_backoff = 300s;

constexpr unsigned receive_errors_before_pausing = 16;
constexpr unsigned max_receive_errors = 10'000;
constexpr Micros receive_error_pause = 20ms;

asio::ip::udp::endpoint local_endpoint(const udp::Socket& socket) {
  std::error_code ignored;
  return socket.local_endpoint(ignored);
}

}  // namespace

std::optional<udp::Socket> SocketTable::bind_first(asio::io_context& io, std::uint16_t port) {
  auto socket = udp::bind_socket(io, {IpAddress::any_v6(), port});
  if (!socket) socket = udp::bind_socket(io, {IpAddress::any_v6(), 0});
  if (!socket) return std::nullopt;
  return std::move(*socket);
}

SocketTable::SocketTable(asio::io_context& io, udp::Socket first, DatagramHandlers handlers)
    : io_(io),
      handlers_(std::move(handlers)),
      dual_stack_(local_endpoint(first).address().is_v6()),
      rebind_backoff_(first_rebind_backoff) {
  active_ = first_ = adopt(std::move(first), std::nullopt);
}

SocketTable::~SocketTable() {
  drop_if([](const EntryPtr&) { return true; });
}

SocketAddress SocketTable::bound_address() const {
  return {dual_stack_ ? IpAddress::any_v6() : IpAddress{}, active_->port};
}

std::vector<SocketAddress> SocketTable::local_addresses() const {
  std::vector<SocketAddress> addresses = udp::local_ip_probe(active_->port);
  if (!dual_stack_) std::erase_if(addresses, [](const SocketAddress& address) { return address.ip.is_v6(); });
  return addresses;
}

// The sockets.

SocketTable::EntryPtr SocketTable::adopt(udp::Socket socket, std::optional<std::uint64_t> network) {
  udp::enlarge_buffers(socket);
  udp::allow_coalescing(socket);
  const std::uint16_t port = local_endpoint(socket).port();
  const EntryPtr entry = sockets_.emplace_back(std::make_shared<Entry>(Entry{std::move(socket), port, network}));
  spawn(io_, receive(entry));
  return entry;
}

SocketTable::EntryPtr SocketTable::bind_another(std::optional<std::uint64_t> network) {
  auto socket = udp::bind_socket(io_, {bound_address().ip, 0});
  // All sockets are of one family, so that a destination is written the same way for each.
  if (socket && local_endpoint(*socket).address().is_v6() == dual_stack_) return adopt(std::move(*socket), network);
  ++counters_.failed_binds;
  return nullptr;
}

void SocketTable::drop_if(const std::function<bool(const EntryPtr&)>& unwanted) {
  for (const EntryPtr& entry : sockets_) {
    std::error_code ignored;
    if (unwanted(entry)) entry->socket.close(ignored);
  }
  const auto closed = [](const EntryPtr& entry) { return !entry->socket.is_open(); };
  std::erase_if(sockets_, closed);
  std::erase_if(extras_, closed);
  std::erase_if(routes_, [&](const auto& route) { return closed(route.second); });
  std::erase_if(outgoing_, [&](const Outgoing& outgoing) { return closed(outgoing.via); });
  routes_changed_ = true;
}

void SocketTable::prune_sockets(const EntryPtr& previous) {
  drop_if([&](const EntryPtr& entry) {
    return entry != active_ && entry != previous && !entry->extra && !is_routed(entry);
  });
}

bool SocketTable::is_routed(const EntryPtr& entry) const {
  return std::ranges::any_of(routes_, [&](const auto& route) { return route.second == entry; });
}

void SocketTable::keep_extras(Instant now, std::size_t wanted) {
  while (extras_.size() < wanted) {
    const EntryPtr entry = bind_another(active_->network);
    if (!entry) break;
    entry->extra = true;
    extras_.push_back(entry);
  }

  if (wanted > 0 || extras_.empty()) {
    extras_idle_since_.reset();
  } else if (!extras_idle_since_) {
    extras_idle_since_ = now;
  } else if (now > *extras_idle_since_ + extras_linger &&
             std::ranges::none_of(routes_, [](const auto& route) { return route.second->extra; })) {
    drop_if([](const EntryPtr& entry) { return entry->extra; });
  }
}

bool SocketTable::rebind_if_broken(Instant now) {
  if (send_failures_ < failures_before_rebind || now < last_rebind_ + rebind_backoff_) return false;
  last_rebind_ = now;
  rebind_backoff_ = std::min(2 * rebind_backoff_, max_rebind_backoff);
  send_failures_ = 0;

  const EntryPtr fresh = bind_another(std::nullopt);
  if (!fresh) return false;
  active_ = fresh;
  routes_.clear();
  prune_sockets(nullptr);
  ++counters_.rebinds;
  return true;
}

// The host's networks.

void SocketTable::note_network_bound() {
  if (first_->socket.is_open()) ++counters_.binds;
}

void SocketTable::switch_network(Instant now, std::uint64_t network, std::span<const SocketAddress> running) {
  const EntryPtr previous = active_;
  const auto known =
      std::ranges::find_if(sockets_, [&](const EntryPtr& entry) { return entry->network == network && !entry->extra; });
  if (known != sockets_.end()) {
    active_ = *known;
  } else if (const EntryPtr fresh = bind_another(network)) {
    ++counters_.binds;
    active_ = fresh;
  }
  prune_sockets(previous);

  if (active_ == previous) return;
  for (const SocketAddress& peer : running) routes_.try_emplace(peer, previous);
  pin_window_end_ = now + pin_window;
}

void SocketTable::lose_network(std::uint64_t network) {
  drop_if([&](const EntryPtr& entry) { return entry->network == network && entry != active_; });
}

std::optional<std::vector<SocketAddress>> SocketTable::take_peers_via_other_networks() {
  if (!std::exchange(routes_changed_, false)) return std::nullopt;
  std::vector<SocketAddress> peers;
  for (const auto& [peer, entry] : routes_) {
    if (entry != active_ && !entry->extra) peers.push_back(peer);
  }
  std::ranges::sort(peers);
  return peers;
}

// Receiving.

/// The table closes its sockets when it goes, so it is there for as long as this one is open.
Task<> SocketTable::receive(EntryPtr entry) {
  for (unsigned errors = 0; errors <= max_receive_errors;) {
    if (errors > receive_errors_before_pausing) co_await sleep_for(receive_error_pause);
    std::error_code ignored;
    co_await entry->socket.async_wait(udp::Socket::wait_read, into(ignored));
    if (!entry->socket.is_open()) co_return;

    const auto count = batch_.receive(entry->socket);
    errors = count ? 0 : errors + 1;
    if (deaf_ || count.value_or(0) == 0) continue;
    counters_.received += *count;
    for (std::size_t i = 0; i < *count; ++i) {
      const SocketAddress source = batch_.source(i);
      note_source(source, entry);
      if (congested_) {
        hold(source, batch_.bytes(i));
      } else {
        handlers_.received(source, batch_.bytes(i));
      }
    }
    if (!congested_) handlers_.settled();
  }
}

void SocketTable::note_source(const SocketAddress& source, const EntryPtr& entry) {
  if (entry == active_) {
    if (!routes_.empty() && routes_.erase(source) > 0) routes_changed_ = true;
    return;
  }
  if (routes_.size() > max_routes) routes_.clear();
  if (std::exchange(routes_[source], entry) != entry) routes_changed_ = true;
}

void SocketTable::hold(const SocketAddress& source, ByteView bytes) {
  if (held_.size() >= max_held_datagrams) {
    ++counters_.shed;
    return;
  }
  held_.emplace_back(source, to_bytes(bytes));
}

void SocketTable::hand_in_held() {
  while (!congested_) {
    const auto datagram = take_front(held_);
    if (!datagram) return;
    handlers_.received(datagram->first, datagram->second);
  }
}

// Sending.

void SocketTable::send(Instant now, Transmit datagram) {
  const auto route = routes_.empty() ? routes_.end() : routes_.find(datagram.to);
  const EntryPtr via = route == routes_.end() ? active_ : route->second;
  if (via != active_ && now < pin_window_end_) {
    queue({via, datagram, /*counted=*/true});
    queue({active_, std::move(datagram)});
  } else {
    queue({via, std::move(datagram), /*counted=*/true});
  }
}

void SocketTable::send_from_extra(std::size_t extra, Transmit datagram) {
  if (extra < extras_.size() && !congested_) queue({extras_[extra], std::move(datagram)});
}

void SocketTable::queue(Outgoing outgoing) {
  outgoing_.push_back(std::move(outgoing));
  if (outgoing_.size() >= udp::batch_size) flush();
}

void SocketTable::flush() {
  while (!outgoing_.empty() && !congested_) {
    const EntryPtr via = outgoing_.front().via;
    std::array<const Transmit*, udp::batch_size> batch{};
    std::size_t count = 0;
    for (; count < std::min(batch.size(), outgoing_.size()) && outgoing_[count].via == via; ++count) {
      batch[count] = &outgoing_[count].datagram;
    }

    const auto sent = udp::send_batch(via->socket, dual_stack_, std::span{batch}.first(count));
    if (!sent && sent.error().value() == EAGAIN) return await_room(via);
    for (std::size_t done = sent.value_or(1); done > 0; --done) {
      account(outgoing_.front(), sent ? std::error_code{} : sent.error());
      outgoing_.pop_front();
    }
  }
}

void SocketTable::account(const Outgoing& outgoing, std::error_code error) {
  if (!outgoing.counted) return;
  if (error) {
    ++counters_.send_errors;
    counters_.last_send_error = error.value();
    if (outgoing.via == active_ && udp::is_path_failure(outgoing.datagram.to, error)) ++send_failures_;
    return;
  }
  ++counters_.sent;
  if (outgoing.via == active_) {
    send_failures_ = 0;
    rebind_backoff_ = first_rebind_backoff;
  }
}

void SocketTable::await_room(const EntryPtr& entry) {
  congested_ = true;
  entry->socket.async_wait(udp::Socket::wait_write, [self = std::weak_ptr{self_}](std::error_code) {
    const auto alive = self.lock();
    if (!alive) return;
    SocketTable& table = **alive;
    table.congested_ = false;
    table.flush();
    table.hand_in_held();
    table.handlers_.settled();
  });
}

}  // namespace tvq
