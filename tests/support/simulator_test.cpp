#include "support/simulator.hpp"

#include <gtest/gtest.h>

#include "tvq/foundation/queue.hpp"

namespace tvq::sim {
namespace {

struct Plain final : Endpoint {
  struct Arrival {
    Instant time;
    SocketAddress from;
    std::uint16_t number;

    friend bool operator==(const Arrival&, const Arrival&) = default;
  };

  /// Numbered datagrams of a thousand bytes.
  void send(const SocketAddress& to, std::uint16_t count = 1) {
    for (std::uint16_t n = 0; n < count; ++n) queued.push_back({{to, concat(big_endian(n), Bytes(998))}});
  }

  void receive(Instant now, const SocketAddress& from, ByteView datagram) override {
    arrivals.push_back({now, from, load_big_endian<std::uint16_t>(datagram)});
  }
  std::optional<Outgoing> poll_transmit(Instant) override { return take_front(queued); }
  Deadline next_deadline(Instant) override { return deadline; }
  void tick(Instant) override {}

  std::deque<Outgoing> queued;
  std::vector<Arrival> arrivals;
  Deadline deadline;
};

std::vector<Plain::Arrival> thousand_over(const Link& link, std::uint64_t seed = 1) {
  Network network{seed};
  Plain a;
  Plain b;
  network.attach(a, network.new_address());
  network.attach(b, network.new_address());
  network.set_link(a, b, link);
  a.send(network.address_of(b), 1000);
  network.run_for(10s);
  return b.arrivals;
}

TEST(Simulator, ALinkDoesWhatItIsToldAndASeedRepeats) {
  const auto narrow = thousand_over({.delay = 5ms, .bits_per_second = 8'000'000, .queue_bytes = 99'000});
  ASSERT_EQ(narrow.size(), 100U);
  EXPECT_EQ(narrow.back().time, test::start_time + 105ms);
  EXPECT_TRUE(std::ranges::is_sorted(narrow, {}, &Plain::Arrival::number));

  EXPECT_NEAR(thousand_over({.loss = 0.2}).size(), 800, 50);
  EXPECT_NEAR(thousand_over({.duplication = 0.2}).size(), 1200, 50);
  const Link shuffling{.reordering = 0.2};
  EXPECT_FALSE(std::ranges::is_sorted(thousand_over(shuffling), {}, &Plain::Arrival::number));
  EXPECT_TRUE(thousand_over(shuffling) == thousand_over(shuffling));
  EXPECT_FALSE(thousand_over(shuffling) == thousand_over(shuffling, 2));
}

TEST(Simulator, NatsMapAndFilterByTheirKind) {
  for (const NatKind kind :
       {NatKind::FullCone, NatKind::Cone, NatKind::SymmetricSequential, NatKind::SymmetricRandom}) {
    Network network;
    Nat& nat = network.add_nat(kind);
    nat.set_timeout(30s);
    Plain inside;
    std::array<Plain, 3> outside;
    network.attach(inside, network.new_private_address(), &nat);
    for (Plain& host : outside) network.attach(host, network.new_address());
    const auto gets_in = [&](Plain& from, const SocketAddress& to) {
      inside.arrivals.clear();
      from.send(to);
      return network.run_until([&] { return !inside.arrivals.empty(); }, 1s);
    };

    inside.send(network.address_of(outside[0]));
    inside.send(network.address_of(outside[1]));
    network.run_for(1s);
    const SocketAddress mapped = outside[0].arrivals.at(0).from;
    const int step = outside[1].arrivals.at(0).from.port - mapped.port;
    EXPECT_EQ(step == 0, kind <= NatKind::Cone);
    EXPECT_EQ(step == 1, kind == NatKind::SymmetricSequential);

    EXPECT_TRUE(gets_in(outside[0], mapped));
    EXPECT_EQ(gets_in(outside[2], mapped), kind == NatKind::FullCone);
    EXPECT_FALSE(gets_in(outside[0], network.address_of(inside)));
    network.partition({&inside}, {&outside[0]});
    EXPECT_FALSE(gets_in(outside[0], mapped));
    network.heal();
    EXPECT_TRUE(gets_in(outside[0], mapped));
    network.run_for(30s);
    EXPECT_FALSE(gets_in(outside[0], mapped));
  }
}

TEST(Simulator, AnEndpointThatSpinsIsCaught) {
  Network network;
  Plain restless;
  restless.deadline = network.now();
  network.attach(restless, network.new_address());
  EXPECT_THROW(network.run_for(1s), std::logic_error);
}

}  // namespace
}  // namespace tvq::sim
