/*
 * Puts a Node on the simulated network: arrivals go to its DHT or its packet handler, and each
 * poll first drains its events into the test's records, then hands out one datagram.
 */
#include "support/sim_node.hpp"

namespace tvq::sim {

NodeConfig helper_config() { return {.relay = {.bytes_per_second = 0}, .help_others = true}; }

SimNode::SimNode(Network& network, NodeConfig config, Nat* nat)
    : SimNode(network, std::move(config), nat, network.new_random()) {}

// The signing key comes from the same random stream, so the network's seed fixes it too.
SimNode::SimNode(Network& network, NodeConfig config, Nat* nat, RandomSource& random)
    : node(std::move(config), crypto::SigningKey::from_seed(random.bytes32()), random), network_(network) {
  network.attach(*this, nat ? network.new_private_address() : network.new_address(), nat);
}

void SimNode::receive(Instant now, const SocketAddress& from, ByteView datagram) {
  // KRPC messages are bencoded dictionaries, which begin with the letter d.
  if (starts_with(datagram, "d")) {
    (void)node.offer_krpc(now, from, datagram);
  } else {
    node.handle_packet(now, from, datagram);
  }
}

std::optional<Outgoing> SimNode::poll_transmit(Instant now) {
  collect_events();
  if (auto extra = node.pop_extra_packet()) return Outgoing{std::move(extra->transmit), extra->socket};
  if (auto transmit = node.pop_service_packet(now)) return Outgoing{std::move(*transmit)};
  return std::nullopt;
}

void SimNode::collect_events() {
  while (auto event = node.pop_event()) {
    if (const auto* data = as<conn::StreamData>(*event)) {
      const ConnectionId id = std::get<node::ConnectionEvent>(*event).connection;
      // All streams of one connection share a single buffer.
      append(received[id], node.connection(id)->take_received(data->stream));
    } else {
      events.push_back(std::move(*event));
    }
  }
}

}  // namespace tvq::sim
