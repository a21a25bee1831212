#include "tvq/runtime/sockets.hpp"

#include <asio/ip/v6_only.hpp>

#include "tvq/foundation/result.hpp"

namespace tvq {
namespace {

constexpr int burst_buffer_size = 4 << 20;

/// Asio would leave the descriptor open across an exec.
template <class Socket, class Protocol = Socket::protocol_type>
Opened<Socket> open(asio::io_context& io, const IpAddress& ip) {
  const Protocol protocol = ip.is_v6() ? Protocol::v6() : Protocol::v4();
  Socket socket{io};
  const int descriptor = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
  if (descriptor < 0) return std::unexpected(std::error_code{errno, std::system_category()});

  std::error_code error;
  if (socket.assign(protocol, descriptor, error)) ::close(descriptor);
  if (!error && ip.is_v6()) socket.set_option(asio::ip::v6_only{false}, error);
  if (!error) socket.non_blocking(true, error);
  if (error) return std::unexpected(error);
  return socket;
}

Opened<udp::Socket> open_udp_socket(asio::io_context& io, const SocketAddress& address) {
  TVQ_TRY(socket, open<udp::Socket>(io, address.ip));
  std::error_code error;
  if (socket.bind(to_endpoint<asio::ip::udp>(address), error)) return std::unexpected(error);
  return socket;
}

template <class AsioAddress, class... More>
AsioAddress make_address(const IpAddress& ip, More... more) {
  typename AsioAddress::bytes_type bytes;
  std::ranges::copy(ip.bytes(), bytes.begin());
  return AsioAddress{bytes, more...};
}

}  // namespace

asio::ip::address to_asio(const IpAddress& ip, std::uint32_t scope_id) {
  if (ip.is_v4()) return make_address<asio::ip::address_v4>(ip);
  return make_address<asio::ip::address_v6>(ip, scope_id);
}

SocketAddress from_asio(const asio::ip::address& ip, std::uint16_t port) {
  if (ip.is_v4()) return {*IpAddress::from(ip.to_v4().to_bytes()), port};
  const asio::ip::address_v6 v6 = ip.to_v6();
  return udp::unmap_ipv4({*IpAddress::from(v6.to_bytes()), port, static_cast<std::uint32_t>(v6.scope_id())});
}

Opened<udp::Socket> udp::bind_socket(asio::io_context& io, const SocketAddress& address) {
  Opened<Socket> wanted = open_udp_socket(io, address);
  if (wanted || address.ip != IpAddress::any_v6()) return wanted;
  Opened<Socket> v4_only = open_udp_socket(io, {IpAddress{}, address.port});
  return v4_only ? std::move(v4_only) : std::move(wanted);
}

void udp::enlarge_buffers(Socket& socket) {
  std::error_code ignored;
  socket.set_option(Socket::receive_buffer_size{burst_buffer_size}, ignored);
  socket.set_option(Socket::send_buffer_size{burst_buffer_size}, ignored);
}

Opened<tcp::Socket> tcp::open_socket(asio::io_context& io, const SocketAddress& peer) {
  return open<Socket>(io, peer.ip);
}

Opened<tcp::Listener> tcp::listen(asio::io_context& io, const SocketAddress& address, int backlog) {
  TVQ_TRY(listener, open<Listener>(io, address.ip));
  std::error_code error;
  // Without this, the connections of the last run would block the port for a minute after a restart.
  listener.set_option(Listener::reuse_address{true}, error);
  if (!error) listener.bind(to_endpoint<asio::ip::tcp>(address), error);
  if (!error) listener.listen(backlog, error);
  if (error) return std::unexpected(error);
  return listener;
}

}  // namespace tvq
