#pragma once

#include "tvq/foundation/ordered_index.hpp"
#include "tvq/transport/node/config.hpp"
#include "tvq/transport/node/output.hpp"

namespace tvq {

/// The keys under which this node waits at relays. Each is sent again and again until it is forgotten; one that a relay
/// leaves unanswered is sent ever less often, so that a relay that is full is not pressed for a place.
class RelayRegistrations {
 public:
  RelayRegistrations(NodeOutput& out, const NodeConfig& config) : out_(out), config_(config) {}

  void send(Instant now, const SocketAddress& relay, const BindingKey& key);
  void set_chain(const BindingKey& key, std::span<const SocketAddress> hops);

  /// Ends the key's registrations at every relay but `kept`.
  void withdraw(const BindingKey& key, const std::optional<SocketAddress>& kept);

  [[nodiscard]] bool contains(const SocketAddress& relay, const BindingKey& key) const;
  [[nodiscard]] std::size_t relay_count(const BindingKey& key) const;

  /// Since when the relay has left a registration unanswered, if it has.
  [[nodiscard]] std::optional<Instant> unanswered_since(const SocketAddress& relay) const;

  void on_bind_reply(Instant now, const SocketAddress& relay, const node::Service& service);

  void maintain(Instant now);
  [[nodiscard]] Deadline next_timer() const { return refreshes_.least(); }

 private:
  struct Registration {
    bool confirmed = false;
    Instant since;
    Micros retry{};
  };

  NodeOutput& out_;
  const NodeConfig& config_;
  std::map<BindingKey, std::map<SocketAddress, Registration>> registrations_;
  DeadlineQueue<std::pair<BindingKey, SocketAddress>> refreshes_;
  std::map<BindingKey, std::vector<SocketAddress>> chains_;
  std::map<SocketAddress, Cookie> cookies_;
};

}  // namespace tvq
