#pragma once

#include "tvq/foundation/ids.hpp"
#include "tvq/foundation/transmit.hpp"
#include "tvq/foundation/wire.hpp"
#include "tvq/transport/packet_path.hpp"

// Every datagram between engines starts with a version byte and a kind byte. docs/node.md has the layouts.
namespace tvq {

/// Drawn by each end of a connection for itself; the other end writes it into every packet that it sends.
enum class ConnectionId : std::uint64_t {};

namespace node {

constexpr std::uint8_t protocol_version = 1;
constexpr std::size_t header_size = 2;

enum class PacketKind : std::uint8_t {
  Initiation = 1,
  Response = 2,
  Completion = 3,
  CookieChallenge = 4,
  CookieInitiation = 5,
  Refusal = 6,
  SessionData = 16,
  DhtPacket = 32,
  ServicePacket = 48,
  ProbePacket = 64,
};

/// What one node asks of another in a `ServicePacket`.
enum class ServiceKind : std::uint8_t {
  BindRequest = 0,
  BindReply = 1,
  RelayData = 2,
  RelayedPacket = 3,
  MailboxRequest = 4,
  ForwardRequest = 5,
  ForwardReply = 6,
  ChainBind = 7,
  ForwardCookie = 8,
};

/// Its meaning depends on the service: a binding key, a mailbox request id, a forward cookie, or zeros.
using ServiceKey = std::span<const std::uint8_t, 32>;
using ProbeId = FixedBytes<16, struct ProbeIdTag>;
using PskNonce = FixedBytes<16, struct PskNonceTag>;
using PskTag = FixedBytes<16, struct PskTagTag>;

constexpr std::size_t service_header_size = header_size + 1 + ServiceKey::extent;
/// The most that a `ForwardReply` adds: its header and an IPv6 socket address.
constexpr std::size_t max_forward_overhead = service_header_size + 19;
/// The most relays that a `ChainBind` names beyond the one it is sent to.
constexpr std::size_t max_chain_hops = 3;

/// Nothing for another version or an unknown kind.
[[nodiscard]] std::optional<PacketKind> packet_kind(ByteView packet);

/// The parts of a `ServicePacket`, borrowed from the datagram.
struct Service {
  ServiceKind kind;
  ServiceKey key;
  ByteView body;

  [[nodiscard]] static std::optional<Service> parse(ByteView packet);
  [[nodiscard]] BindingKey binding_key() const { return BindingKey::from_prefix(key); }
};

[[nodiscard]] WireWriter packet_header(PacketKind kind);
[[nodiscard]] WireWriter service_header(ServiceKind kind, ServiceKey key);

[[nodiscard]] Bytes service_packet(ServiceKind kind, ServiceKey key, ByteView body);
[[nodiscard]] Bytes relay_chain_packet(const BindingKey& key, std::span<const SocketAddress> hops);
[[nodiscard]] Bytes probe_packet(const ProbeId& id, bool echo);

/// The datagram that takes a packet along a path.
[[nodiscard]] Transmit on_path(const PacketPath& path, Bytes packet);

[[nodiscard]] Bytes handshake_prologue(const PskId& psk_id);

/// Shows a holder of the PSK which one an initiation uses, and an observer nothing.
[[nodiscard]] PskTag psk_tag(const Secret<32>& psk, const PskNonce& nonce);

/// Whether a relay may send to `target` on behalf of `requester`: never to special addresses, and into a private
/// network or the relay's own host only for a requester that is there already.
[[nodiscard]] bool forward_target_allowed(const SocketAddress& requester, const SocketAddress& target);

}  // namespace node
}  // namespace tvq
