#pragma once

#include "tvq/foundation/address.hpp"
#include "tvq/foundation/ids.hpp"

namespace tvq {

/// The way a packet came, and the way its answer goes back.
struct PacketPath {
  /// The peer's address, or the relay's.
  SocketAddress address;
  std::optional<BindingKey> relay_key;

  [[nodiscard]] static PacketPath direct(const SocketAddress& peer) { return {peer, std::nullopt}; }
  [[nodiscard]] static PacketPath relayed(const SocketAddress& relay, const BindingKey& key) { return {relay, key}; }

  [[nodiscard]] bool is_direct() const { return !relay_key; }
  [[nodiscard]] bool is_relayed() const { return relay_key.has_value(); }

  friend auto operator<=>(const PacketPath&, const PacketPath&) = default;
};

}  // namespace tvq
