#pragma once

#include "tvq/transport/node/config.hpp"

namespace tvq {

/// What a client starts with. Requests change a few of these later, in memory only.
struct ClientConfig {
  NodeConfig node{.help_others = true};

  /// DHT nodes to start from. They are left alone once enough others are known.
  std::vector<SocketAddress> bootstrap;
  /// The home relay, at which contacts and invites can always reach us.
  std::optional<SocketAddress> relay;

  /// The lifetime of an invite that links another device.
  Micros link_lifetime = 24h;
  /// How long a new device waits unless it is approved.
  Micros link_lock = 24h;
  Micros mailbox_poll_foreground = 30s;
  Micros mailbox_poll_background = 300s;

  /// The host's "anchor" switch. It is only kept.
  bool anchor = false;
  /// Keep looking for a direct path while a session is relayed.
  bool upgrade_relayed = true;
  /// Without a home relay, adopt one that a contact runs.
  bool accept_helpers = false;
  /// Otherwise invites carry private addresses only.
  bool invite_public_addrs = true;
  /// Dial a private address only when a session has told it to us.
  bool lan_after_internet = false;
  /// Start with IP protection on, whatever is stored.
  bool ip_protect = false;
  /// Everything goes over TCP.
  bool udp_off = false;
  bool no_port_mapping = false;
};

}  // namespace tvq
