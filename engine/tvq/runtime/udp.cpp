#include "tvq/runtime/udp.hpp"

#include "tvq/foundation/result.hpp"
#include "tvq/runtime/sockets.hpp"

namespace tvq::udp {
namespace {

/// Connecting a UDP socket only makes the system choose a route.
std::optional<IpAddress> source_towards(std::string_view target_text) {
  const auto target = to_endpoint<asio::ip::udp>(*SocketAddress::parse(target_text));
  const int descriptor = ::socket(target.protocol().family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return std::nullopt;

  asio::ip::udp::endpoint source;
  auto length = static_cast<socklen_t>(source.capacity());
  const bool routed = ::connect(descriptor, target.data(), static_cast<socklen_t>(target.size())) == 0 &&
                      ::getsockname(descriptor, source.data(), &length) == 0;
  ::close(descriptor);
  if (!routed) return std::nullopt;
  return from_endpoint(source).ip;
}

bool is_outward(const IpAddress& ip) {
  return !ip.is_unspecified() && !ip.is_loopback() && !(ip.is_v6() && ip.is_link_local());
}

}  // namespace

std::vector<SocketAddress> local_ip_probe(std::uint16_t port) {
  std::vector<SocketAddress> addresses;
  for (const std::string_view documentation_address : {"[2001:db8::1]:9", "192.0.2.1:9"}) {
    if (const auto ip = source_towards(documentation_address); ip && is_outward(*ip)) addresses.push_back({*ip, port});
  }
  if (addresses.empty()) addresses.push_back({IpAddress::v4(127, 0, 0, 1), port});
  return addresses;
}

bool is_path_failure(const SocketAddress& destination, std::error_code error) {
  // Many networks have no IPv6 at all, and port 0 is refused on any.
  if (destination.ip.is_v6() || destination.port == 0) return false;
  constexpr std::array harmless{EACCES, EPERM, ECONNREFUSED, ECONNRESET, EAGAIN, EMSGSIZE};
  return std::ranges::find(harmless, error.value()) == harmless.end();
}

bool is_side_channel(const IpAddress& address) {
  constexpr std::array<std::uint8_t, 4> prefix{0xFD, 0x74, 0x76, 0x6E};
  return address.is_v6() && starts_with(address.bytes(), prefix);
}

}  // namespace tvq::udp
