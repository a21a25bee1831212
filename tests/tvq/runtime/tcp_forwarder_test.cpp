/*
 * Checks how a TcpForwarder carries datagrams over TCP connections, against a second forwarder or
 * against bare sockets. Its send takes a flag that permits dialling, and returns false when the
 * datagram did not go out on an open connection, even if it is kept until the dial succeeds.
 * Connections are accepted and dials finish only as the loop turns, so the tests decide when that
 * happens. Several of them watch connection_count to see peers come and go.
 */
#include "tvq/runtime/tcp_forwarder.hpp"

#include <asio/write.hpp>
#include <sys/resource.h>

#include "io_fixture.hpp"

namespace tvq {
namespace {

class TcpForwarderTest : public test::IoTest {
 protected:
  static constexpr std::uint16_t port = 4000;

  tcp::Socket connect() {
    tcp::Socket socket{io};
    socket.connect(to_endpoint<asio::ip::tcp>(loopback(port)));
    return socket;
  }

  /// Returns once the forwarder has heard from it.
  tcp::Socket connect_and_greet() {
    tcp::Socket socket = connect();
    greet(socket);
    return socket;
  }

  // These three bytes are enough for the forwarder to report one datagram. The wait compares sizes
  // because `received` keeps growing through a test.
  void greet(tcp::Socket& socket) {
    const std::size_t before = received.size();
    asio::write(socket, asio::buffer(test::unhex("0001 21")));
    ASSERT_TRUE(run_until([&] { return received.size() > before; }));
  }

  // Declared before the forwarder, whose handlers refer to it.
  std::vector<Received> received;
  TcpForwarder forwarder{io, {IpAddress::any_v6(), port}, collect_into(received)};
};

TEST_F(TcpForwarderTest, DialsOnDemandAndCarriesDatagramsBothWays) {
  std::vector<Received> answers;
  TcpForwarder dialler{io, {IpAddress::any_v6(), port + 1}, collect_into(answers)};
  // Without leave to dial there is no connection to use. The next address is refused even with
  // leave, and neither call may leave a connection behind.
  EXPECT_FALSE(dialler.send(loopback(port), bytes_of("not allowed"), false));
  EXPECT_FALSE(dialler.send(test::address("[fd74:766e::1]:1"), bytes_of("never"), true));
  EXPECT_EQ(dialler.connection_count(), 0);

  // The loop does not turn here, so the dial cannot finish and the datagrams pile up. The first
  // 64, "0" to "63", are kept and the last six dropped, which is why index 64 below holds the next
  // datagram sent.
  for (int i = 0; i < 70; ++i) EXPECT_FALSE(dialler.send(loopback(port), bytes_of(std::to_string(i)), true));
  ASSERT_TRUE(run_until([&] { return received.size() >= 64; }));
  const std::string largest(TcpForwarder::max_datagram, 'x');
  EXPECT_FALSE(dialler.send(loopback(port), bytes_of(largest + "x"), true));
  EXPECT_TRUE(dialler.send(loopback(port), bytes_of(largest), false));
  EXPECT_TRUE(dialler.send(loopback(port), {}, false));
  ASSERT_TRUE(run_until([&] { return received.size() == 66; }));
  EXPECT_EQ(received[63].text, "63");
  EXPECT_EQ(received[64].text, largest);
  EXPECT_EQ(received[65].text, "");
  EXPECT_EQ(received[0].from.ip, loopback(0).ip) << "not as a mapped IPv6 address";

  // Dialling is not allowed, so this can only travel back over the connection that the other side
  // opened.
  EXPECT_TRUE(forwarder.send(received[0].from, bytes_of("back"), false));
  ASSERT_TRUE(run_until([&] { return !answers.empty(); }));
  EXPECT_EQ(answers[0], (Received{loopback(port), "back"}));
}

TEST_F(TcpForwarderTest, ForgetsPeersThatRefuseOrHangUp) {
  // Nothing listens on port 9. The connection counts from the moment of dialling, and goes when
  // the refusal comes in.
  forwarder.send(loopback(9), bytes_of("refused"), true);
  EXPECT_EQ(forwarder.connection_count(), 1);
  ASSERT_TRUE(run_until([&] { return forwarder.connection_count() == 0; }));

  connect_and_greet().close();
  EXPECT_TRUE(run_until([&] { return forwarder.connection_count() == 0; }));
}

TEST_F(TcpForwarderTest, BoundsWhatStrangersCanMakeItHold) {
  tcp::Socket talkative = connect_and_greet();
  const SocketAddress talkative_address = received.back().from;
  std::vector<tcp::Socket> silent;
  for (std::size_t i = 0; i < TcpForwarder::max_connections + 10; ++i) {
    silent.push_back(connect_and_greet());
    // A greeting midway makes this peer more recently heard than the first hundred silent ones, so
    // it should outlast them when room is needed. Had it been dropped, the send below would fail
    // at once and `taken` would stay 0.
    if (i == 100) greet(talkative);
  }
  EXPECT_EQ(forwarder.connection_count(), TcpForwarder::max_connections);

  // It does not read, either.
  std::size_t taken = 0;
  // The peer never reads, so the system's buffers fill and then the forwarder must refuse. The 1
  // GiB bound only ends a loop that would not stop; the refusal is expected before 64 MiB.
  for (; taken < (1 << 30) && forwarder.send(talkative_address, Bytes(60'000), false); taken += 60'000) io.poll();
  EXPECT_GT(taken, 0);
  EXPECT_LT(taken, 64 << 20);

  // With the table full, dialling a hundred new destinations must not push the count past the
  // limit.
  for (std::uint16_t i = 1; i <= 100; ++i) forwarder.send({IpAddress::v4(192, 0, 2, 1), i}, bytes_of("x"), true);
  EXPECT_EQ(forwarder.connection_count(), TcpForwarder::max_connections);
}

TEST_F(TcpForwarderTest, KeepsListeningAfterAFailedAccept) {
#if defined(__has_feature) && __has_feature(address_sanitizer)
  // The sanitizers' check of a virtual call needs a spare descriptor, and then reports the call as wrong.
  GTEST_SKIP() << "runs out of file descriptors, which the sanitizers need";
#endif
  // The system completes this connection by itself; the forwarder has not accepted it, as the loop
  // has not turned.
  tcp::Socket socket = connect();
  rlimit usual{};
  getrlimit(RLIMIT_NOFILE, &usual);
  const rlimit none{0, usual.rlim_max};
  // With a limit of 0 no new descriptor can be opened, so the accept that poll runs fails. The old
  // limit is back before the greeting, which gets through only if the forwarder accepts again.
  setrlimit(RLIMIT_NOFILE, &none);
  io.poll();
  setrlimit(RLIMIT_NOFILE, &usual);
  EXPECT_EQ(forwarder.connection_count(), 0);
  greet(socket);
}

}  // namespace
}  // namespace tvq
