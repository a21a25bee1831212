#pragma once

#include <variant>

#include "tvq/discovery/dht/event.hpp"
#include "tvq/transport/conn.hpp"
#include "tvq/transport/mailbox/message.hpp"
#include "tvq/transport/node/psk_table.hpp"

namespace tvq {
namespace node {

/// A handshake is complete and its connection exists.
struct SessionUp {
  ConnectionId connection{};
  PacketPath path;
  IdentityKey peer;
  PskId psk_id;
  bool initiator = false;
  /// The same at both ends, and different for every connection.
  Hash transcript;
  Secret<32> exporter;
  Bytes peer_payload;
};

struct ConnectionEvent {
  ConnectionId connection{};
  ConnEvent event;
};

/// Nobody answered, or somebody other than the expected peer did.
struct HandshakeFailed {
  ConnectionId connection{};
};

/// A relay confirmed or refreshed a registration.
struct RelayRegistered {
  SocketAddress relay;
  /// Our address as the relay sees it.
  SocketAddress observed;
  BindingKey key;
};

/// Bytes from the other party of a relay binding, outside any session.
struct ServiceData {
  SocketAddress relay;
  BindingKey key;
  Bytes payload;
};

/// Hole punching found an address that works.
struct ProbeAnswered {
  BindingKey key;
  SocketAddress address;
};

struct ProbeExpired {
  BindingKey key;
};

struct DhtResult {
  DhtEvent result;
};

/// This node turned an initiation down.
struct HandshakeRefused {
  /// Zero when no key matched.
  PskId psk_id;
  RefusalCode code{};

  /// "unknown", "used", "expired" or "rate".
  [[nodiscard]] std::string_view word() const;
};

/// The other node turned our initiation down. Nothing authenticates this, so the handshake goes on.
struct RefusalReceived {
  ConnectionId connection{};
  RefusalCode code{};
  PskId psk_id;
  std::optional<IdentityKey> expected_peer;

  /// "used_up", "expired" or "busy".
  [[nodiscard]] std::string_view word() const;
};

/// Whether a request with this id went to this relay is for the receiver to check.
struct MailboxAnswer {
  SocketAddress relay;
  MailboxRequestId request;
  MailboxMessage message;
};

}  // namespace node

using NodeEvent = std::variant<node::SessionUp, node::ConnectionEvent, node::HandshakeFailed, node::RelayRegistered,
                               node::ServiceData, node::ProbeAnswered, node::ProbeExpired, node::DhtResult,
                               node::HandshakeRefused, node::RefusalReceived, node::MailboxAnswer>;

}  // namespace tvq
