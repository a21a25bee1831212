/*
 * Gives socket tests a shared io_context, with helpers to bind, send, receive and wait. Handlers
 * run only while something turns `io`, so a test starts its work and then calls run_until with the
 * condition it expects. Datagrams reach a test either through the handlers of collect_into or
 * through a blocking read in receive.
 */
#pragma once

#include <asio/executor_work_guard.hpp>
#include <gmock/gmock.h>

#include "support/fixtures.hpp"
#include "tvq/runtime/socket_table.hpp"

namespace tvq::test {

/// Real sockets on an event loop that the test's own thread turns.
class IoTest : public testing::Test {
 protected:
  struct Received {
    SocketAddress from;
    std::string text;

    friend bool operator==(const Received&, const Received&) = default;
  };

  [[nodiscard]] bool run_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      // Without the guard, a loop with no pending work would return at once and this would spin.
      // Dropping it may stop the loop, hence the restart on the next turn.
      const auto keep_waiting = asio::make_work_guard(io);
      io.restart();
      io.run_one_for(5ms);
    }
    return done();
  }

  // Holds `received` by reference, so the vector must outlive whatever keeps these handlers.
  [[nodiscard]] static DatagramHandlers collect_into(std::vector<Received>& received) {
    return {[&](const SocketAddress& from, ByteView bytes) { received.push_back({from, std::string{text_of(bytes)}}); },
            [] {}};
  }

  [[nodiscard]] static SocketAddress loopback(std::uint16_t port) { return {IpAddress::v4(127, 0, 0, 1), port}; }

  [[nodiscard]] udp::Socket bind(const SocketAddress& at = loopback(0)) { return udp::bind_socket(io, at).value(); }

  static void send(udp::Socket& socket, const SocketAddress& to, ByteInput bytes) {
    socket.send_to(asio::buffer(bytes.data(), bytes.size()), to_endpoint<asio::ip::udp>(to));
  }

  // Cannot take an empty datagram: available() stays at 0, and the wait runs out.
  [[nodiscard]] Received receive(udp::Socket& socket) {
    EXPECT_TRUE(run_until([&] { return socket.available() > 0; }));
    std::string text(socket.available(), '\0');
    asio::ip::udp::endpoint from;
    socket.receive_from(asio::buffer(text), from);
    return {from_endpoint(from), text};
  }

  asio::io_context io;
};

}  // namespace tvq::test
