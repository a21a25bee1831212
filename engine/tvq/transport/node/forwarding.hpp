#pragma once

#include "tvq/foundation/ordered_index.hpp"
#include "tvq/transport/node/budget.hpp"
#include "tvq/transport/node/output.hpp"

namespace tvq {
namespace node {

/// The transaction id of a Mainline message whose type is one of `letters`, packed with its length into a number.
[[nodiscard]] std::optional<std::uint64_t> krpc_txid(ByteView datagram, std::string_view letters);

}  // namespace node

/// Asks on behalf of a peer that hides its address: passes on a DHT query, a Mainline query or a mailbox request,
/// and hands back the one reply.
class Forwarder {
 public:
  static constexpr std::size_t max_pending = 4096;
  static constexpr std::size_t max_pending_per_requester = 256;
  static constexpr Micros lifetime = 10s;

  Forwarder(NodeOutput& out, AddressCookies& cookies, RelayBudget& budget)
      : out_(out), cookies_(cookies), budget_(budget) {}

  void on_request(Instant now, const SocketAddress& from, const node::Service& service);

  /// True when the datagram was an awaited reply, and has gone to whoever asked.
  [[nodiscard]] bool offer_reply(Instant now, const SocketAddress& from, ByteView datagram);

 private:
  /// The target, and the id by which its reply is recognised.
  using Key = std::pair<SocketAddress, std::uint64_t>;

  [[nodiscard]] bool remember(Instant now, const Key& key, const SocketAddress& requester);
  void expire(Instant now);
  void remove(const Key& key);

  NodeOutput& out_;
  AddressCookies& cookies_;
  RelayBudget& budget_;
  std::map<Key, SocketAddress> requesters_;
  std::map<SocketAddress, std::size_t> pending_by_requester_;
  DeadlineQueue<Key> expiries_;
};

/// The other end of forwarding: the relay behind which this node hides, if any.
struct ForwardRoute {
  std::optional<SocketAddress> relay;
  /// The last one that the relay handed out. A request with a stale cookie is lost, and earns a fresh one.
  Cookie cookie;

  /// Nothing without a relay.
  [[nodiscard]] std::optional<Transmit> wrap(const SocketAddress& target, ByteView message) const;

  /// Through the relay if there is one, unless the datagram is meant for the relay itself.
  [[nodiscard]] Transmit route(Transmit datagram) const;
};

}  // namespace tvq
