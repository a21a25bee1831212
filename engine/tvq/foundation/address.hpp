#pragma once

#include <compare>
#include <optional>

#include "tvq/foundation/bytes.hpp"

namespace tvq {

/// An IPv4 or IPv6 address; 0.0.0.0 by default. IPv4 orders before IPv6.
class IpAddress {
 public:
  constexpr IpAddress() = default;

  [[nodiscard]] static constexpr IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    IpAddress address;
    address.bytes_ = {a, b, c, d};
    return address;
  }

  /// "::".
  [[nodiscard]] static constexpr IpAddress any_v6() {
    IpAddress address;
    address.v6_ = true;
    return address;
  }

  /// From 4 or 16 bytes in network order.
  [[nodiscard]] static std::optional<IpAddress> from(ByteView bytes);
  [[nodiscard]] static std::optional<IpAddress> parse(std::string_view text);

  [[nodiscard]] constexpr bool is_v4() const { return !v6_; }
  [[nodiscard]] constexpr bool is_v6() const { return v6_; }

  /// 4 or 16 bytes in network order.
  [[nodiscard]] constexpr ByteView bytes() const { return ByteView{bytes_}.first(v6_ ? 16 : 4); }

  /// a.b.c.d for ::ffff:a.b.c.d; any other address as it is.
  [[nodiscard]] IpAddress unmapped() const;
  /// ::ffff:a.b.c.d for a.b.c.d; any other address as it is.
  [[nodiscard]] IpAddress mapped() const;

  /// Whether both are of one family and agree in their first `bits` bits.
  [[nodiscard]] bool in_network(const IpAddress& network, unsigned bits) const;

  // These see through IPv4-mapped addresses.
  [[nodiscard]] bool is_unspecified() const;
  [[nodiscard]] bool is_loopback() const;
  [[nodiscard]] bool is_link_local() const;
  [[nodiscard]] bool is_multicast() const;

  [[nodiscard]] std::string to_string() const;

  friend constexpr auto operator<=>(const IpAddress&, const IpAddress&) = default;

 private:
  bool v6_ = false;
  std::array<std::uint8_t, 16> bytes_{};
};

struct SocketAddress {
  IpAddress ip;
  std::uint16_t port = 0;
  /// The interface of a link-local IPv6 address. It means nothing to another host and is never sent.
  std::uint32_t scope_id = 0;

  /// Reads "192.0.2.1:9" and "[2001:db8::1]:9"; no host names.
  [[nodiscard]] static std::optional<SocketAddress> parse(std::string_view text);
  [[nodiscard]] std::string to_string() const;

  friend constexpr auto operator<=>(const SocketAddress&, const SocketAddress&) = default;
};

namespace udp {

/// A dual-stack socket reports IPv4 peers as IPv4-mapped IPv6 addresses; this undoes that.
[[nodiscard]] SocketAddress unmap_ipv4(const SocketAddress& address);

/// Loopback, link-local, RFC 1918 and unique local addresses. Carrier-grade NAT space is not private.
[[nodiscard]] bool is_private_ip(const IpAddress& address);

}  // namespace udp
}  // namespace tvq

template <>
struct std::hash<tvq::IpAddress> {
  std::size_t operator()(const tvq::IpAddress& address) const { return tvq::table_hash(address.bytes()); }
};

template <>
struct std::hash<tvq::SocketAddress> {
  std::size_t operator()(const tvq::SocketAddress& address) const {
    return tvq::table_hash(address.ip.bytes()) ^ address.port;
  }
};
