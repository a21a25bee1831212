/*
 * Runs hole punching between hosts behind simulated NATs. Hosts learn their outside address from
 * the relay, start_punch aims probes at the other side's, and a session is then opened over an
 * address that answered. The last test has no NAT and counts recorded packets by the time they
 * were sent.
 */
#include "node_fixture.hpp"

namespace tvq::test {
namespace {

using sim::NatKind;

class NodePunching : public NodeTest {
 protected:
  // Takes the host's first Observed event, so a later call would still return the address seen
  // first. It moves the clock on by 1 s.
  SocketAddress public_address_of(SimNode& host) {
    host.node.dht().ping(now(), relay.address());
    network.run_for(1s);
    return host.all<dht::Observed>().at(0).observed;
  }

  void expect_session_through_the_hole(SimNode& a, SimNode& b) {
    ASSERT_TRUE(network.run_until([&] { return a.count<node::ProbeAnswered>() && b.count<node::ProbeAnswered>(); }));
    expect_transfer(a, b, connect(a, b, PacketPath::direct(a.all<node::ProbeAnswered>().at(0).address)));
    EXPECT_EQ(a.count<node::ProbeAnswered>() + b.count<node::ProbeAnswered>(), 2U);
  }
};

TEST_F(NodePunching, OpensTwoConeNatsOnlyWhenBothSidesProbe) {
  SimNode a{network, {}, &network.add_nat(NatKind::Cone)};
  SimNode b{network, {}, &network.add_nat(NatKind::Cone)};
  const SocketAddress at_a = public_address_of(a);
  const SocketAddress at_b = public_address_of(b);
  b.node.psks()[psk_id] = {psk};
  a.node.start_punch(now(), key, {b.address(), at_b});
  dial(a, b, PacketPath::direct(at_b));
  network.run_for(2s);
  // Ends this attempt, so that the session counted later can come only from the second dial.
  a.node.cancel_handshakes(psk_id);
  EXPECT_EQ(a.count<node::ProbeAnswered>() + b.count<node::SessionUp>(), 0U);

  b.node.start_punch(now(), key, {a.address(), at_a});
  expect_session_through_the_hole(a, b);
}

TEST_F(NodePunching, MeetsARandomNatOnlyBySpraying) {
  SimNode easy{network, {}, &network.add_nat(NatKind::Cone)};
  SimNode hard{network, {}, &network.add_nat(NatKind::SymmetricRandom)};
  const SocketAddress at_easy = public_address_of(easy);
  const SocketAddress at_hard = public_address_of(hard);
  easy.node.start_punch(now(), key, {at_hard});
  hard.node.start_punch(now(), key, {at_easy});
  network.run_for(3s);
  EXPECT_EQ(easy.count<node::ProbeExpired>() + hard.count<node::ProbeExpired>(), 2U);

  hard.node.start_punch(now(), key, {at_easy}, {.extra_sockets = 256});
  // The spray needs both halves: if ports are spread evenly, 2048 guesses against 256 open ports
  // out of 65536 hit about 2048 * 256 / 65536 = 8 times.
  easy.node.start_punch(now(), key, {at_hard}, {.budget = 2048, .base = at_hard.ip});
  EXPECT_EQ(hard.node.extra_sockets_wanted(), 256);
  expect_session_through_the_hole(easy, hard);
  EXPECT_EQ(hard.node.extra_sockets_wanted(), 0);
}

TEST_F(NodePunching, SpraysWithinItsBudgetAndAfterExpiryOnlyEchoes) {
  record();
  alice.node.start_punch(now(), key, {bob.address()}, {300, 2, network.new_address().ip});
  ASSERT_TRUE(network.run_until([&] { return alice.count<node::ProbeExpired>() == 1; }));
  EXPECT_EQ(now() - start_time, 6s);

  std::vector<int> per_burst(60);
  // A packet sent at 250 ms falls into slot 2; one sent at 6 s or later would make at() throw.
  for (const sim::Packet& packet : wire) ++per_burst.at((packet.sent - start_time) / 100ms);
  per_burst.resize(7);
  // One probe goes to bob in each slot shown, and the spray spends its 300 as 128 + 128 + 44. The
  // 2 from the second field appears at 0 ms and again at 500 ms.
  EXPECT_EQ(per_burst, (std::vector{1 + 128 + 2, 1 + 128, 1 + 44, 1, 1, 1 + 2, 1}));

  const Bytes header = concat(unhex("0140"), crypto::hkdf16("tvq/v1/punch", key, ""));
  // A probe ending in 00 is echoed with 01, but an 01 draws nothing, so two nodes cannot echo each
  // other without end.
  EXPECT_EQ(answers(alice, bob.address(), concat(header, unhex("00"))).at(0).bytes, concat(header, unhex("01")));
  EXPECT_TRUE(answers(alice, bob.address(), concat(header, unhex("01"))).empty());
  EXPECT_TRUE(answers(alice, bob.address(), header).empty());
  EXPECT_EQ(alice.events.size(), 1U);
}

}  // namespace
}  // namespace tvq::test
