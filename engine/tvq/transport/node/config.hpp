#pragma once

#include "tvq/session/handshake.hpp"
#include "tvq/transport/conn.hpp"
#include "tvq/transport/node/budget.hpp"

namespace tvq {

struct NodeConfig {
  /// Offered in this order, and accepted.
  std::vector<Suite> suites = suite_preference();
  ConnectionConfig connection;

  Micros probe_window = 3s;
  Micros probe_interval = 100ms;
  /// The base of the handshake's resend schedule.
  Micros resend_interval = 300ms;
  Micros registration_refresh = 25s;
  /// With this many handshakes half open, an initiation must show an address cookie.
  std::size_t pending_limit = 64;

  RelayLimits relay;
  /// Whether to relay, forward and keep mailboxes for others at all.
  bool help_others = false;
  bool mailbox_service = true;
};

}  // namespace tvq
