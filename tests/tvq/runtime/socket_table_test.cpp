/*
 * Drives a SocketTable against a plain peer socket over loopback, and over eth0 where a link must
 * be slow or a route missing. Most tests pass the table a made-up time, then look at the port the
 * peer hears from, at the counters, or at which ports can be bound again. Sending goes through
 * send and flush; what comes in lands in `received` once the loop turns. The tests change the
 * network's queues and routes, so they need a network namespace of their own.
 */
#include "io_fixture.hpp"
#include "support/isolation.hpp"
#include "tvq/runtime/udp.hpp"

namespace tvq {
namespace {

using test::address;
using test::start_time;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Optional;

class SocketTableTest : public test::IoTest {
 protected:
  // Queues the datagrams and then flushes, since send alone may leave them waiting in a batch.
  void transmit(Instant now, const SocketAddress& to, std::string_view text, int times = 1) {
    for (int i = 0; i < times; ++i) table.send(now, {to, to_bytes(text)});
    table.flush();
  }

  /// The port from which the peer hears us.
  std::uint16_t port_towards_peer(Instant now) {
    transmit(now, peer_address, "which?");
    return receive(peer).from.port;
  }

  // Clears `received` first, so that the wait ends on this datagram and not on an earlier one.
  // Afterwards the table has heard the peer on `port`, which is what steers its answers.
  void peer_writes_to(std::uint16_t port) {
    received.clear();
    send(peer, loopback(port), "here");
    ASSERT_TRUE(run_until([&] { return !received.empty(); }));
  }

  // The trial socket is a temporary, closed before the function returns, so asking does not itself
  // occupy the port.
  bool is_free(std::uint16_t port) { return udp::bind_socket(io, loopback(port)).has_value(); }
  std::uint16_t active_port() { return table.bound_address().port; }

  // Must stay above the table, whose handlers refer to it. In the same way peer_address is read
  // from `peer` and has to come after it.
  std::vector<Received> received;
  SocketTable table{io, SocketTable::bind_first(io, 0).value(), collect_into(received)};
  udp::Socket peer = bind();
  const SocketAddress peer_address = from_endpoint(peer.local_endpoint());
};

TEST_F(SocketTableTest, TakesAnyPortWhenItsOwnIsInUse) {
  EXPECT_EQ(SocketTable::bind_first(io, 5000)->local_endpoint().port(), 5000);
  EXPECT_NE(SocketTable::bind_first(io, active_port())->local_endpoint().port(), active_port());
  EXPECT_THAT(table.local_addresses(), ElementsAre(SocketAddress{IpAddress::v4(10, 77, 0, 2), active_port()}));
}

TEST_F(SocketTableTest, CarriesBatchesInOrderPastDatagramsThatCannotBeSent) {
  const SocketAddress self = loopback(active_port());
  std::vector<Received> wanted;
  // Lengths run from 0 to 99, with the largest datagram at 50. After i = 0, 10, ... 90 comes one
  // that is too large, which makes ten errors among a hundred datagrams that must still arrive in
  // order.
  for (std::size_t i = 0; i < 100; ++i) {
    wanted.push_back({self, std::string(i == 50 ? max_datagram_size : i, static_cast<char>(i))});
    table.send(start_time, {self, to_bytes(wanted.back().text)});
    if (i % 10 == 0) table.send(start_time, {self, Bytes(max_datagram_size + 100)});
  }
  table.flush();
  ASSERT_TRUE(run_until([&] { return received.size() == wanted.size(); }));
  EXPECT_TRUE(received == wanted);
  EXPECT_EQ(table.counters().sent, 100);
  EXPECT_EQ(table.counters().send_errors, 10);
  EXPECT_EQ(table.counters().last_send_error, EMSGSIZE);
}

TEST_F(SocketTableTest, WaitsForRoomInsteadOfLosingDatagrams) {
  // A slow link keeps the datagrams in the socket's buffer.
  test::configure_network("tc qdisc replace dev eth0 root tbf rate 1mbit burst 5k limit 100m");
  // The bound on `queued` ends the loop if the table never reports congestion; the assertion below
  // then fails instead of the test hanging.
  std::uint64_t queued = 0;
  for (; !table.is_congested() && queued < 100'000; ++queued)
    table.send(start_time, {address("10.77.0.1:9"), Bytes(1200)});
  ASSERT_TRUE(table.is_congested());
  // The last datagrams are still waiting in the table. They go out without another call to send or
  // flush, once the loop finds the socket writable.
  EXPECT_LT(table.counters().sent, queued);

  test::configure_network("tc qdisc del dev eth0 root");
  ASSERT_TRUE(run_until([&] { return !table.is_congested(); }));
  EXPECT_EQ(table.counters().sent, queued);
}

TEST_F(SocketTableTest, HoldsWhatArrivesWhileItCannotSendAndShedsTheRest) {
  // A stalled link: nothing the socket sends gets away until the link is freed.
  test::configure_network("tc qdisc replace dev eth0 root tbf rate 8kbit burst 2k limit 100m");
  for (int i = 0; !table.is_congested() && i < 100'000; ++i) {
    table.send(start_time, {address("10.77.0.1:9"), Bytes(1200)});
  }
  ASSERT_TRUE(table.is_congested());

  constexpr std::size_t held = SocketTable::max_held_datagrams;
  // The first `held` datagrams are kept and the 1000 after them are dropped, so the texts
  // delivered later run from 0 to held - 1.
  constexpr std::size_t flood = held + 1000;
  for (std::size_t i = 0; i < flood; ++i) {
    send(peer, loopback(active_port()), std::to_string(i));
    // Paced, so that the system's own buffer never overflows.
    if (i % 64 == 63 || i + 1 == flood) ASSERT_TRUE(run_until([&] { return table.counters().received == i + 1; }));
  }
  EXPECT_TRUE(table.is_congested());
  // Datagrams are read and counted during congestion, but do not reach the handler until the table
  // can send again.
  EXPECT_THAT(received, IsEmpty());
  EXPECT_EQ(table.counters().shed, flood - held);

  test::configure_network("tc qdisc del dev eth0 root");
  ASSERT_TRUE(run_until([&] { return received.size() == held; }));
  EXPECT_EQ(received.front(), (Received{peer_address, "0"}));
  EXPECT_EQ(received.back(), (Received{peer_address, std::to_string(held - 1)}));
  transmit(start_time, peer_address, "still here");
  EXPECT_EQ(receive(peer).text, "still here");
  peer_writes_to(active_port());
  EXPECT_EQ(received, (std::vector<Received>{{peer_address, "here"}}));
}

TEST_F(SocketTableTest, AnswersThroughTheExtraSocketThatHeardThePeerAndKeepsItMeanwhile) {
  // Two extras have the indices 0 and 1. Sending from index 2 must do nothing, so the first thing
  // the peer receives is the probe from index 1.
  table.keep_extras(start_time, 2);
  table.send_from_extra(2, {peer_address, to_bytes("no such socket")});
  table.send_from_extra(1, {peer_address, to_bytes("probe")});
  table.flush();
  const Received probe = receive(peer);
  EXPECT_EQ(probe.text, "probe");
  const std::uint16_t extra = probe.from.port;

  peer_writes_to(extra);
  EXPECT_THAT(table.take_peers_via_other_networks(), Optional(IsEmpty()));
  // Asking for no extras, even an hour later, does not close the one through which the peer was
  // last heard: the answer still leaves by it.
  table.keep_extras(start_time, 0);
  table.keep_extras(start_time + 1h, 0);
  EXPECT_EQ(port_towards_peer(start_time), extra);

  // Once the peer is heard on the main socket, answers move there and the extra is no longer
  // needed. It stays bound 300s after start_time and is gone at 301s.
  peer_writes_to(active_port());
  EXPECT_EQ(port_towards_peer(start_time), active_port());
  table.keep_extras(start_time + 300s, 0);
  EXPECT_FALSE(is_free(extra));
  table.keep_extras(start_time + 301s, 0);
  EXPECT_TRUE(is_free(extra));
}

TEST_F(SocketTableTest, KeepsRunningPeersOnTheirNetworkUntilItIsLost) {
  table.switch_network(start_time, 1, {});
  const std::uint16_t first = active_port();
  // The peer is named as running, so its traffic stays on the first socket although the second is
  // now the active one.
  table.switch_network(start_time, 2, std::span{&peer_address, 1});
  const std::uint16_t second = active_port();
  EXPECT_THAT(table.take_peers_via_other_networks(), Optional(ElementsAre(peer_address)));
  EXPECT_EQ(table.local_addresses().front().port, second);

  EXPECT_EQ(port_towards_peer(start_time + 2s), first);
  // The send at 2s produced two datagrams: one from the first port, read above, and this copy from
  // the second.
  EXPECT_EQ(receive(peer).from.port, second) << "a copy opens the way on the new network";
  EXPECT_EQ(port_towards_peer(start_time + 3s), first);

  // Losing network 2 does not close its socket, although it is the active one: after network 1 is
  // lost too, the peer is reached from the second port.
  table.lose_network(2);
  table.lose_network(1);
  EXPECT_TRUE(is_free(first));
  EXPECT_EQ(port_towards_peer(start_time + 3s), second);
  EXPECT_THAT(table.take_peers_via_other_networks(), Optional(IsEmpty()));
}

TEST_F(SocketTableTest, RebindsAfterEightPathFailuresWithAGrowingPause) {
  test::configure_network("ip route replace unreachable 198.51.100.0/24");
  const SocketAddress unreachable = address("198.51.100.1:9");
  const std::uint16_t first = active_port();

  // Seven failures, one short of the eight that call for a new socket.
  transmit(start_time, unreachable, "x", 7);
  // Too long for UDP, an IPv6 destination and port 0: these sends fail because of the datagram or
  // its destination, and must not add to the seven.
  transmit(start_time, peer_address, std::string(70'000, 'x'), 8);
  transmit(start_time, address("[2001:db8::1]:9"), "x", 8);
  transmit(start_time, loopback(0), "x", 8);
  EXPECT_FALSE(table.rebind_if_broken(start_time)) << "none of the others says anything about the path";

  // The eighth failure. It suffices because the failures in between have not reset the count
  // either.
  transmit(start_time, unreachable, "x");
  EXPECT_TRUE(table.rebind_if_broken(start_time));
  EXPECT_TRUE(is_free(first));
  EXPECT_EQ(table.local_addresses().front().port, active_port());
  peer_writes_to(active_port());

  // Eight fresh failures are not enough right after a rebind: at 9s the table still waits, at 10s
  // it may try again.
  transmit(start_time, unreachable, "x", 8);
  EXPECT_FALSE(table.rebind_if_broken(start_time + 9s));
  EXPECT_TRUE(table.rebind_if_broken(start_time + 10s));
}

}  // namespace
}  // namespace tvq
