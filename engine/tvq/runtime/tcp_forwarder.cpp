#include "tvq/runtime/tcp_forwarder.hpp"

#include <asio/write.hpp>

#include "tvq/runtime/udp.hpp"

namespace tvq {
namespace {

constexpr int backlog = 64;
constexpr std::size_t length_size = 2;
constexpr Micros connect_limit = 4s;

// An accept that fails for want of descriptors would fail again at once.
constexpr Micros accept_error_pause = 100ms;

template <class Socket>
void close(Socket& socket) {
  std::error_code ignored;
  socket.close(ignored);
}

}  // namespace

TcpForwarder::TcpForwarder(asio::io_context& io, const SocketAddress& local, DatagramHandlers handlers)
    : io_(io), handlers_(std::move(handlers)) {
  if (auto listener = tcp::listen(io_, local, backlog)) {
    listener_ = std::make_shared<tcp::Listener>(std::move(*listener));
    spawn(io_, accept_loop(listener_));
  }
}

TcpForwarder::~TcpForwarder() {
  if (listener_) close(*listener_);
  for (const auto& [peer, link] : links_) close(link->socket);
}

bool TcpForwarder::send(const SocketAddress& to, ByteView datagram, bool allow_connect) {
  if (datagram.size() > max_datagram) return false;
  const auto known = links_.find(to);
  const LinkPtr link = known != links_.end() ? known->second : allow_connect ? dial(to) : nullptr;
  if (!link) return false;
  if (!link->connected && (!allow_connect || ++link->datagrams_before_connect > max_datagrams_before_connect)) {
    return false;
  }
  if (link->unwritten.size() + length_size + datagram.size() > max_unwritten_bytes) return false;

  append(link->unwritten, big_endian(static_cast<std::uint16_t>(datagram.size())));
  append(link->unwritten, datagram);
  if (link->connected && !std::exchange(link->writing, true)) spawn(io_, writer_task(link));
  return link->connected;
}

TcpForwarder::LinkPtr TcpForwarder::add(tcp::Socket socket, const SocketAddress& peer) {
  if (const auto older = links_.find(peer); older != links_.end()) forget(older->second);
  if (links_.size() >= max_connections) {
    forget(std::ranges::min_element(links_, {}, [](const auto& entry) { return entry.second->last_heard; })->second);
  }
  return links_[peer] =
             std::make_shared<Link>(Link{.socket = std::move(socket), .peer = peer, .last_heard = ++hearings_});
}

TcpForwarder::LinkPtr TcpForwarder::dial(const SocketAddress& peer) {
  const auto pending = std::ranges::count_if(links_, [](const auto& entry) { return !entry.second->connected; });
  if (udp::is_side_channel(peer.ip) || std::cmp_greater_equal(pending, max_pending_connects)) return nullptr;
  auto socket = tcp::open_socket(io_, peer);
  if (!socket) return nullptr;
  const LinkPtr link = add(std::move(*socket), peer);
  spawn(io_, connect_task(link));
  return link;
}

void TcpForwarder::start(const LinkPtr& link) {
  std::error_code ignored;
  link->socket.set_option(asio::ip::tcp::no_delay{true}, ignored);
  link->connected = link->writing = true;
  spawn(io_, writer_task(link));
  spawn(io_, reader_task(link));
}

void TcpForwarder::forget(LinkPtr link) {
  close(link->socket);
  links_.erase(link->peer);
}

Task<> TcpForwarder::accept_loop(std::shared_ptr<tcp::Listener> listener) {
  while (listener->is_open()) {
    std::error_code error;
    asio::ip::tcp::endpoint peer;
    tcp::Socket socket{listener->get_executor()};
    co_await listener->async_accept(socket, peer, into(error));
    if (!listener->is_open()) co_return;
    if (error) {
      co_await sleep_for(accept_error_pause);
      continue;
    }
    fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    start(add(std::move(socket), from_endpoint(peer)));
  }
}

Task<> TcpForwarder::connect_task(LinkPtr link) {
  // Connecting a closed socket would open it again.
  if (!link->socket.is_open()) co_return;
  std::error_code error;
  const TimeLimit limit{link->socket.get_executor(), connect_limit, [&] { link->socket.cancel(error); }};
  co_await link->socket.async_connect(to_endpoint<asio::ip::tcp>(link->peer), into(error));
  if (!link->socket.is_open()) co_return;
  error ? forget(link) : start(link);
}

Task<> TcpForwarder::writer_task(LinkPtr link) {
  while (!link->unwritten.empty()) {
    const Bytes frames = std::exchange(link->unwritten, {});
    std::error_code error;
    co_await asio::async_write(link->socket, asio::buffer(frames), into(error));
    if (!link->socket.is_open()) co_return;
    if (error) co_return forget(link);
  }
  link->writing = false;
}

Task<> TcpForwarder::reader_task(LinkPtr link) {
  constexpr std::size_t capacity = length_size + max_datagram;
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  for (std::size_t filled = 0;;) {
    std::error_code error;
    filled +=
        co_await link->socket.async_read_some(asio::buffer(buffer.get() + filled, capacity - filled), into(error));
    if (!link->socket.is_open()) co_return;
    if (error) co_return forget(link);

    link->last_heard = ++hearings_;
    const std::size_t used = deliver_frames(*link, {buffer.get(), filled});
    filled -= used;
    std::memmove(buffer.get(), buffer.get() + used, filled);
    if (used > 0) handlers_.settled();
  }
}

/// Returns how many bytes the complete frames took up.
std::size_t TcpForwarder::deliver_frames(const Link& link, ByteView received) {
  ByteView rest = received;
  while (rest.size() >= length_size) {
    const std::size_t length = load_big_endian<std::uint16_t>(rest);
    if (rest.size() < length_size + length) break;
    handlers_.received(link.peer, rest.subspan(length_size, length));
    rest = rest.subspan(length_size + length);
  }
  return received.size() - rest.size();
}

}  // namespace tvq
