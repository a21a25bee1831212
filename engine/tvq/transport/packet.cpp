#include "tvq/transport/packet.hpp"

#include "tvq/foundation/crypto.hpp"

namespace tvq::node {
namespace {

/// "This network", carrier-grade NAT, protocol assignments, benchmarking, and the reserved block with broadcast.
constexpr std::pair<IpAddress, unsigned> special_networks[] = {
    {IpAddress::v4(0, 0, 0, 0), 8},     {IpAddress::v4(100, 64, 0, 0), 10}, {IpAddress::v4(192, 0, 0, 0), 24},
    {IpAddress::v4(198, 18, 0, 0), 15}, {IpAddress::v4(240, 0, 0, 0), 4},
};

}  // namespace

std::optional<PacketKind> packet_kind(ByteView packet) {
  if (packet.size() < header_size || packet[0] != protocol_version) return std::nullopt;
  switch (const PacketKind kind{packet[1]}) {
    case PacketKind::Initiation:
    case PacketKind::Response:
    case PacketKind::Completion:
    case PacketKind::CookieChallenge:
    case PacketKind::CookieInitiation:
    case PacketKind::Refusal:
    case PacketKind::SessionData:
    case PacketKind::DhtPacket:
    case PacketKind::ServicePacket:
    case PacketKind::ProbePacket:
      return kind;
  }
  return std::nullopt;
}

std::optional<Service> Service::parse(ByteView packet) {
  if (packet.size() < service_header_size || packet_kind(packet) != PacketKind::ServicePacket) return std::nullopt;
  const ServiceKind kind{packet[header_size]};
  if (kind > ServiceKind::ForwardCookie) return std::nullopt;
  return Service{kind, packet.subspan<header_size + 1, ServiceKey::extent>(), packet.subspan(service_header_size)};
}

WireWriter packet_header(PacketKind kind) {
  WireWriter out;
  out.u8(protocol_version).u8(std::to_underlying(kind));
  return out;
}

WireWriter service_header(ServiceKind kind, ServiceKey key) {
  WireWriter out = packet_header(PacketKind::ServicePacket);
  out.u8(std::to_underlying(kind)).raw(key);
  return out;
}

Bytes service_packet(ServiceKind kind, ServiceKey key, ByteView body) {
  const std::array header{protocol_version, std::to_underlying(PacketKind::ServicePacket), std::to_underlying(kind)};
  return concat(header, key, body);
}

Bytes relay_chain_packet(const BindingKey& key, std::span<const SocketAddress> hops) {
  WireWriter out = service_header(ServiceKind::ChainBind, key);
  out.u8(static_cast<std::uint8_t>(hops.size()));
  for (const SocketAddress& hop : hops) out.socket_address(hop);
  return out.take();
}

Bytes probe_packet(const ProbeId& id, bool echo) {
  return packet_header(PacketKind::ProbePacket).raw(id).u8(echo).take();
}

Transmit on_path(const PacketPath& path, Bytes packet) {
  if (path.is_direct()) return {path.address, std::move(packet)};
  return {path.address, service_packet(ServiceKind::RelayedPacket, *path.relay_key, packet)};
}

Bytes handshake_prologue(const PskId& psk_id) { return concat("tvq/v1/prologue", psk_id); }

PskTag psk_tag(const Secret<32>& psk, const PskNonce& nonce) {
  return crypto::hkdf<PskTag>("tvq/v2/psk-tag", psk, nonce);
}

bool forward_target_allowed(const SocketAddress& requester, const SocketAddress& target) {
  const IpAddress ip = target.ip.unmapped();
  const auto holds_target = [&](const auto& network) { return ip.in_network(network.first, network.second); };
  if (target.port == 0 || ip.is_unspecified() || ip.is_multicast()) return false;
  if (std::ranges::any_of(special_networks, holds_target)) return false;
  if (ip.is_loopback()) return requester.ip.is_loopback();
  return !udp::is_private_ip(ip) || udp::is_private_ip(requester.ip);
}

}  // namespace tvq::node
