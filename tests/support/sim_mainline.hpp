/*
 * Adapts mainline::MainlineNode to the Endpoint interface by passing each call on to it, so that
 * Network can deliver its datagrams, drain its output and wake it at its deadlines.
 */
#pragma once

#include "support/simulator.hpp"
#include "tvq/discovery/mainline_node.hpp"

namespace tvq::sim {

/// A node of the public DHT on the simulated network.
class MainlineEndpoint final : public Endpoint {
 public:
  explicit MainlineEndpoint(RandomSource& random) : node(random) {}

  void receive(Instant now, const SocketAddress& from, ByteView datagram) override {
    node.handle_datagram(now, from, datagram);
  }
  std::optional<Outgoing> poll_transmit(Instant) override {
    auto out = node.poll_transmit();
    if (!out) return std::nullopt;
    // No extra socket is named, so Network picks the source port.
    return Outgoing{std::move(*out), {}};
  }
  Deadline next_deadline(Instant) override { return node.next_deadline(); }
  void tick(Instant now) override { node.tick(now); }

  mainline::MainlineNode node;
};

}  // namespace tvq::sim
