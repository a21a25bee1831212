#pragma once

#include <expected>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

#include "tvq/foundation/address.hpp"

// Opening sockets. Each is non-blocking, is not inherited by child processes and, when IPv6, carries IPv4 as well.
namespace tvq {

[[nodiscard]] asio::ip::address to_asio(const IpAddress& ip, std::uint32_t scope_id = 0);

/// IPv4-mapped addresses come back as IPv4.
[[nodiscard]] SocketAddress from_asio(const asio::ip::address& ip, std::uint16_t port);

template <class Protocol>
[[nodiscard]] Protocol::endpoint to_endpoint(const SocketAddress& address) {
  return {to_asio(address.ip, address.scope_id), address.port};
}

template <class Protocol>
[[nodiscard]] SocketAddress from_endpoint(const asio::ip::basic_endpoint<Protocol>& endpoint) {
  return from_asio(endpoint.address(), endpoint.port());
}

template <class Socket>
using Opened = std::expected<Socket, std::error_code>;

namespace udp {

using Socket = asio::ip::udp::socket;

/// Where "::" cannot be bound, 0.0.0.0 is tried with the same port.
[[nodiscard]] Opened<Socket> bind_socket(asio::io_context& io, const SocketAddress& address);

/// Asks for buffers that hold a burst at the speed of a file transfer. The system may grant less.
void enlarge_buffers(Socket& socket);

}  // namespace udp

namespace tcp {

using Socket = asio::ip::tcp::socket;
using Listener = asio::ip::tcp::acceptor;

/// A socket that can connect to `peer`.
[[nodiscard]] Opened<Socket> open_socket(asio::io_context& io, const SocketAddress& peer);
[[nodiscard]] Opened<Listener> listen(asio::io_context& io, const SocketAddress& address, int backlog);

}  // namespace tcp
}  // namespace tvq
