/*
 * Links two connections over a simulated network, with fixed keys in place of a handshake. The
 * network drives each end through the Endpoint methods, which hand datagrams and timeouts to the
 * connection and fetch its packets. Arriving stream data gathers in received, where a test can
 * read it.
 */
#pragma once

#include "support/simulator.hpp"
#include "tvq/transport/conn.hpp"

// Connections without a node or a handshake around them.
namespace tvq::test {

enum class End : std::uint8_t { Near, Far };

/// The sessions of the two ends fit each other.
[[nodiscard]] inline Session session_of(End end, Suite suite = Suite::Aes256Gcm) {
  // The two ends hold the same keys in swapped places, so that one end's first key is the other's
  // second. Both ends must use the same suite.
  const auto near_key = filled<Secret<32>>(1);
  const auto far_key = filled<Secret<32>>(2);
  return end == End::Near ? Session{suite, near_key, far_key, 1} : Session{suite, far_key, near_key, 2};
}

/// One end of a connection on the simulated network, which reads whatever arrives at once.
class SimConnection final : public sim::Endpoint {
 public:
  SimConnection(sim::Network& network, End end, const SocketAddress& own, const SocketAddress& peer)
      : connection(session_of(end), PacketPath::direct(peer), network.now(), {}, network.new_random()) {
    network.attach(*this, own);
  }

  void receive(Instant now, const SocketAddress& from, ByteView datagram) override {
    (void)connection.handle_packet(now, PacketPath::direct(from), datagram);
    // Takes events until none is left, as one datagram may cause several. Stream data is taken out
    // at once and appended to what the stream brought before; other events are dropped.
    while (const auto event = connection.poll_event()) {
      if (const auto* data = std::get_if<conn::StreamData>(&*event)) {
        append(received[data->stream], connection.take_received(data->stream));
      }
    }
  }

  std::optional<sim::Outgoing> poll_transmit(Instant now) override {
    TVQ_TRY(transmit, connection.poll_transmit(now));
    return sim::Outgoing{{transmit.path.address, std::move(transmit.packet)}};
  }

  Deadline next_deadline(Instant) override { return connection.next_timeout(); }
  void tick(Instant now) override { connection.on_timeout(now); }

  Connection connection;
  std::map<StreamId, Bytes> received;
};

struct SimConnectionPair {
  SimConnectionPair(const sim::Link& link, std::uint64_t seed) : network(seed) { network.set_default_link(link); }

  // The order of these members matters: the addresses come from the network, and each end needs
  // the network and both addresses when it is built. Destruction runs the other way, so the ends
  // go before the network they refer to.
  sim::Network network;
  SocketAddress near_address = network.new_address();
  SocketAddress far_address = network.new_address();
  SimConnection near{network, End::Near, near_address, far_address};
  SimConnection far{network, End::Far, far_address, near_address};
};

}  // namespace tvq::test
