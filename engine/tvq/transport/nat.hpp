#pragma once

#include "tvq/foundation/address.hpp"

namespace tvq {

/// Our address as one server or peer saw it.
struct Observation {
  SocketAddress server;
  SocketAddress mapped;
  /// The observer is anyone who answered: what it alone says is not handed on.
  bool unvouched = false;
};

/// What the observations say about the NAT in front of us.
struct NatProfile {
  /// Set when at least two servers agree on address and port.
  std::optional<IpAddress> external_ip;

  /// The NAT gives each destination another port. Only then are the next three filled.
  bool symmetric = false;
  std::vector<std::uint16_t> recent_ports;
  std::uint32_t port_step = 0;  ///< 0 when the ports look random.
  std::optional<IpAddress> latest_ip;

  /// A stranger has reached us unasked.
  bool full_cone_hint = false;
};

/// `observations` are oldest first, one for each server.
[[nodiscard]] NatProfile classify_nat(std::span<const Observation> observations, bool full_cone_hint);

}  // namespace tvq
