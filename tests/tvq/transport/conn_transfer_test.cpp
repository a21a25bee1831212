// Two connections on the simulated network.
#include <gtest/gtest.h>

#include "support/connections.hpp"

namespace tvq {
namespace {

using test::SimConnectionPair;

TEST(ConnTransfer, StreamsArriveIntactOverBadLinks) {
  const std::vector<sim::Link> links{
      {.delay = 50us},
      {.delay = 20ms, .loss = 0.05, .duplication = 0.05, .reordering = 0.2},
      {.delay = 5ms, .loss = 0.3},
      {.delay = 400ms, .bits_per_second = 1'000'000, .queue_bytes = 8000},
  };
  // Twelve runs, three for each link, each with its own seed. The data is drawn from the network's
  // random source too, so the traced seed is enough to repeat a failure.
  for (std::size_t seed = 0; seed < 3 * links.size(); ++seed) {
    SCOPED_TRACE(seed);
    SimConnectionPair pair{links[seed % links.size()], seed};
    RandomSource& random = pair.network.new_random();
    std::map<StreamId, Bytes> to_far;
    std::map<StreamId, Bytes> to_near;

    // Writes of every size, between which the send buffers sometimes run empty.
    for (int write = 0; write < 120; ++write) {
      const bool outward = random.below(2) == 0;
      Connection& sender = (outward ? pair.near : pair.far).connection;
      const StreamId stream = random.below(3);
      // About one write in four may reach 40'000 bytes; the others stay at 200 or below.
      const Bytes data = random.bytes(1 + random.below(random.below(4) == 0 ? 40'000 : 200));
      sender.queue_stream_data(stream, data);
      // Datagrams compete with the streams for room in the packets. Their arrival is not checked,
      // because lost ones are not repeated.
      sender.send_datagram(9, Bytes(random.below(1175)));
      append((outward ? to_far : to_near)[stream], data);
      pair.network.run_for(from_millis(random.below(100)));
    }
    // The writes use streams 0 to 2 only. Once no byte of these is unacknowledged at either end,
    // everything must have arrived, and the contents can be compared.
    const auto is_done = [](const Connection& end) { return end.unacked(0) + end.unacked(1) + end.unacked(2) == 0; };
    ASSERT_TRUE(
        pair.network.run_until([&] { return is_done(pair.near.connection) && is_done(pair.far.connection); }, 500s));
    EXPECT_TRUE(pair.far.received == to_far);
    EXPECT_TRUE(pair.near.received == to_near);
  }
}

TEST(ConnTransfer, OutlivesAnOutageThatEndsAtAnotherAddress) {
  SimConnectionPair pair{{.delay = 20ms, .bits_per_second = 10'000'000, .loss = 0.05}, 1};
  const Bytes data = pair.network.new_random().bytes(1'000'000);
  pair.near.connection.queue_stream_data(0, data);
  pair.far.connection.queue_stream_data(0, data);
  // A megabyte needs at least 0.8 s at this rate, so the outage strikes in the middle of both
  // transfers.
  pair.network.run_for(200ms);

  pair.network.partition({&pair.near}, {&pair.far});
  pair.network.run_for(30s);
  EXPECT_TRUE(pair.near.connection.is_stalled(pair.network.now()));
  const SocketAddress moved = pair.network.new_address();
  // The move happens while the two are still cut off, and neither connection is told of it. The
  // far end has to learn the new address from the packets that reach it after the healing.
  pair.network.attach(pair.near, moved);
  pair.network.heal();

  pair.network.run_for(120s);
  EXPECT_EQ(pair.far.connection.remote(), PacketPath::direct(moved));
  EXPECT_TRUE(pair.far.received[0] == data);
  EXPECT_TRUE(pair.near.received[0] == data);
}

}  // namespace
}  // namespace tvq
