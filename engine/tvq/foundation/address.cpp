#include "tvq/foundation/address.hpp"

#include <arpa/inet.h>

#include "tvq/foundation/result.hpp"
#include "tvq/foundation/text.hpp"

namespace tvq {
namespace {

constexpr std::array<std::uint8_t, 12> mapped_prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

/// Whether an IPv6 address starts with the first `bits` bits of `group`.
bool has_v6_prefix(const IpAddress& address, std::uint16_t group, unsigned bits) {
  return address.is_v6() && (load_big_endian<std::uint16_t>(address.bytes()) ^ group) >> (16 - bits) == 0;
}

}  // namespace

std::optional<IpAddress> IpAddress::from(ByteView bytes) {
  if (bytes.size() != 4 && bytes.size() != 16) return std::nullopt;
  IpAddress address;
  address.v6_ = bytes.size() == 16;
  std::ranges::copy(bytes, address.bytes_.begin());
  return address;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  if (text.contains('\0')) return std::nullopt;
  IpAddress address;
  address.v6_ = text.contains(':');
  if (inet_pton(address.v6_ ? AF_INET6 : AF_INET, std::string{text}.c_str(), address.bytes_.data()) != 1) {
    return std::nullopt;
  }
  return address;
}

IpAddress IpAddress::unmapped() const {
  return starts_with(bytes(), mapped_prefix) ? v4(bytes_[12], bytes_[13], bytes_[14], bytes_[15]) : *this;
}

IpAddress IpAddress::mapped() const {
  if (v6_) return *this;
  IpAddress address = any_v6();
  std::ranges::copy(bytes(), std::ranges::copy(mapped_prefix, address.bytes_.begin()).out);
  return address;
}

bool IpAddress::in_network(const IpAddress& network, unsigned bits) const {
  if (v6_ != network.v6_) return false;
  for (std::size_t i = 0; i < bytes_.size() && bits > 0; ++i) {
    const unsigned taken = std::min(bits, 8U);
    if ((bytes_[i] ^ network.bytes_[i]) >> (8 - taken) != 0) return false;
    bits -= taken;
  }
  return true;
}

bool IpAddress::is_unspecified() const { return unmapped() == IpAddress{} || *this == any_v6(); }

bool IpAddress::is_loopback() const {
  IpAddress loopback_v6 = any_v6();
  loopback_v6.bytes_.back() = 1;
  return unmapped().in_network(v4(127, 0, 0, 0), 8) || *this == loopback_v6;
}

bool IpAddress::is_link_local() const {
  return unmapped().in_network(v4(169, 254, 0, 0), 16) || has_v6_prefix(*this, 0xFE80, 10);
}

bool IpAddress::is_multicast() const {
  return unmapped().in_network(v4(224, 0, 0, 0), 4) || has_v6_prefix(*this, 0xFF00, 8);
}

std::string IpAddress::to_string() const {
  std::array<char, INET6_ADDRSTRLEN> text{};
  return inet_ntop(v6_ ? AF_INET6 : AF_INET, bytes_.data(), text.data(), text.size());
}

std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  TVQ_TRY(port, text::parse_number<std::uint16_t>(text.substr(colon + 1)));

  std::string_view host = text.substr(0, colon);
  const bool bracketed = host.starts_with('[') && host.ends_with(']');
  std::uint32_t scope_id = 0;
  if (bracketed) {
    host = host.substr(1, host.size() - 2);
    if (const std::size_t percent = host.find('%'); percent != std::string_view::npos) {
      TVQ_ASSIGN(scope_id, text::parse_number<std::uint32_t>(host.substr(percent + 1)));
      host = host.substr(0, percent);
    }
  }
  TVQ_TRY(ip, IpAddress::parse(host));
  if (ip.is_v6() != bracketed) return std::nullopt;
  return SocketAddress{ip, port, scope_id};
}

std::string SocketAddress::to_string() const {
  const std::string scope = scope_id == 0 ? "" : "%" + std::to_string(scope_id);
  return (ip.is_v4() ? ip.to_string() : "[" + ip.to_string() + scope + "]") + ":" + std::to_string(port);
}

SocketAddress udp::unmap_ipv4(const SocketAddress& address) {
  const IpAddress ip = address.ip.unmapped();
  return ip.is_v4() ? SocketAddress{ip, address.port} : address;
}

bool udp::is_private_ip(const IpAddress& address) {
  const IpAddress ip = address.unmapped();
  return ip.is_loopback() || ip.is_link_local() || has_v6_prefix(ip, 0xFC00, 7) ||
         ip.in_network(IpAddress::v4(10, 0, 0, 0), 8) || ip.in_network(IpAddress::v4(172, 16, 0, 0), 12) ||
         ip.in_network(IpAddress::v4(192, 168, 0, 0), 16);
}

}  // namespace tvq
