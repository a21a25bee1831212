#pragma once

#include <gtest/gtest.h>

#include "support/sim_node.hpp"

namespace tvq::test {

using sim::SimNode;

class NodeTest : public testing::Test {
 protected:
  [[nodiscard]] Instant now() const { return network.now(); }

  /// Lets `to` accept the test's PSK for good, unless it has an entry for it already, and calls it.
  ConnectionId dial(SimNode& from, SimNode& to, const std::optional<PacketPath>& path = std::nullopt) {
    to.node.psks().try_emplace(psk_id, PskEntry{psk});
    return from.node.start_handshake(now(), path.value_or(to.path()), psk_id, psk, to.key());
  }

  /// Runs until each has one session more, and returns their ids for it.
  std::pair<ConnectionId, ConnectionId> connect(SimNode& a, SimNode& b, const std::optional<PacketPath>& path = {}) {
    const std::size_t before = b.count<node::SessionUp>();
    const ConnectionId id = dial(a, b, path);
    EXPECT_TRUE(network.run_until([&] { return b.count<node::SessionUp>() > before; }));
    return {id, b.all<node::SessionUp>().at(before).connection};
  }

  /// Sends data both ways at once and expects it intact. `midway` is called when a third has arrived.
  void expect_transfer(
      SimNode& a, SimNode& b, std::pair<ConnectionId, ConnectionId> ids, const std::function<void()>& midway = [] {}) {
    const Bytes there = random.bytes(300'000);
    const Bytes back = random.bytes(200'000);
    Bytes& at_a = a.received[ids.first] = {};
    Bytes& at_b = b.received[ids.second] = {};
    a.node.connection(ids.first)->queue_stream_data(StreamId{}, there);
    b.node.connection(ids.second)->queue_stream_data(StreamId{}, back);

    ASSERT_TRUE(network.run_until([&] { return at_b.size() >= there.size() / 3; }));
    midway();
    ASSERT_TRUE(network.run_until([&] { return at_b.size() >= there.size() && at_a.size() >= back.size(); }));
    EXPECT_TRUE(at_b == there);
    EXPECT_TRUE(at_a == back);
  }

  /// What the node sends at once in answer to a datagram; none of it reaches the network.
  std::vector<Transmit> answers(SimNode& host, const SocketAddress& from, ByteView datagram) {
    host.receive(now(), from, datagram);
    return outgoing(host);
  }

  std::vector<Transmit> outgoing(SimNode& host) {
    std::vector<Transmit> sent;
    while (auto next = host.poll_transmit(now())) sent.push_back(std::move(next->transmit));
    return sent;
  }

  /// Keeps every datagram in `wire` from now on.
  void record() {
    network.set_tap([this](const sim::Packet& packet) {
      wire.push_back(packet);
      return true;
    });
  }

  [[nodiscard]] bool ever_sent(const SocketAddress& from, const SocketAddress& to) const {
    return std::ranges::any_of(wire, [&](const auto& packet) { return packet.from == from && packet.to == to; });
  }

  static constexpr sim::Link rough_link{.delay = 20ms, .loss = 0.05, .duplication = 0.02, .reordering = 0.1};

  sim::Network network;
  RandomSource& random = network.new_random();
  std::vector<sim::Packet> wire;
  const PskId psk_id = random.draw<PskId>();
  const Secret<32> psk = random.bytes32();
  const BindingKey key = random.draw<BindingKey>();
  SimNode alice{network};
  SimNode bob{network};
  SimNode relay{network, sim::helper_config()};
};

}  // namespace tvq::test
