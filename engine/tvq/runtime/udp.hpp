#pragma once

#include <system_error>
#include <vector>

#include "tvq/foundation/address.hpp"

namespace tvq::udp {

/// The addresses that this machine would send from, IPv6 first, each with `port`; 127.0.0.1 when there is none.
/// Nothing is sent to find out.
[[nodiscard]] std::vector<SocketAddress> local_ip_probe(std::uint16_t port);

/// Whether a failed send suggests that the socket has lost its network, and not that the datagram was at fault.
[[nodiscard]] bool is_path_failure(const SocketAddress& destination, std::error_code error);

/// fd74:766e::/32 stands for peers that are reached some other way than by IP. It must never get onto a wire.
[[nodiscard]] bool is_side_channel(const IpAddress& address);

}  // namespace tvq::udp
