#pragma once

#include "support/simulator.hpp"
#include "tvq/transport/node.hpp"

namespace tvq::sim {

/// The settings of a node that relays, forwards and keeps mailboxes, at any rate.
[[nodiscard]] NodeConfig helper_config();

/// A `Node` on the simulated network, which keeps every event and all stream data for the test to look at.
class SimNode final : public Endpoint {
 public:
  /// At a public address of its own, or at a private one behind `nat`.
  explicit SimNode(Network& network, NodeConfig config = {}, Nat* nat = nullptr);
  ~SimNode() override { network_.detach(*this); }

  [[nodiscard]] SocketAddress address() const { return network_.address_of(*this); }
  [[nodiscard]] PacketPath path() const { return PacketPath::direct(address()); }
  [[nodiscard]] const IdentityKey& key() const { return node.identity().public_key(); }

  /// The events of one kind so far, be it a `NodeEvent`, a `ConnEvent` or a `DhtEvent`.
  template <class Event>
  [[nodiscard]] std::vector<Event> all() const {
    std::vector<Event> found;
    for (const NodeEvent& event : events) {
      if (const Event* match = as<Event>(event)) found.push_back(*match);
    }
    return found;
  }

  template <class Event>
  [[nodiscard]] std::size_t count() const {
    return std::ranges::count_if(events, [](const NodeEvent& event) { return as<Event>(event) != nullptr; });
  }

  void receive(Instant now, const SocketAddress& from, ByteView datagram) override;
  std::optional<Outgoing> poll_transmit(Instant now) override;
  Deadline next_deadline(Instant) override { return node.next_timer(); }
  void tick(Instant now) override { node.maintain(now); }

  Node node;
  /// All but `StreamData`, which goes to `received`.
  std::vector<NodeEvent> events;
  std::map<ConnectionId, Bytes> received;

 private:
  SimNode(Network& network, NodeConfig config, Nat* nat, RandomSource& random);

  template <class Event>
  static const Event* as(const NodeEvent& event) {
    if constexpr (std::is_constructible_v<NodeEvent, Event>) {
      return std::get_if<Event>(&event);
    } else if constexpr (std::is_constructible_v<ConnEvent, Event>) {
      const auto* outer = std::get_if<node::ConnectionEvent>(&event);
      return outer ? std::get_if<Event>(&outer->event) : nullptr;
    } else {
      const auto* outer = std::get_if<node::DhtResult>(&event);
      return outer ? std::get_if<Event>(&outer->result) : nullptr;
    }
  }

  void collect_events();

  Network& network_;
};

}  // namespace tvq::sim
