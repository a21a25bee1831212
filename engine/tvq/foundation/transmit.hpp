#pragma once

#include "tvq/foundation/address.hpp"

namespace tvq {

/// The most that UDP carries over IPv4.
constexpr std::size_t max_datagram_size = 65'507;

/// A datagram that protocol code wants sent.
struct Transmit {
  SocketAddress to;
  Bytes bytes;

  friend bool operator==(const Transmit&, const Transmit&) = default;
};

}  // namespace tvq
