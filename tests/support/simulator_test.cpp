/*
 * Drives the simulated network with two small endpoints, one that logs what it hears and sends
 * what it is told, and one that chats at random. Tests queue datagrams, let simulated time run and
 * then read the arrival logs, so a result depends on the link settings, the routers and the seed,
 * not on the wall clock. One test asks a router for mappings directly, with instants of its own.
 * The later tests run the same hosts on different numbers of threads and compare whole logs, times
 * included.
 */
#include "support/simulator.hpp"

#include <set>

#include <gtest/gtest.h>

#include "tvq/foundation/queue.hpp"

namespace tvq::sim {
namespace {

// A passive endpoint: sending means filling the queue, which the network empties through
// poll_transmit. Its deadline is a bare field that tick leaves alone, so a deadline once set stays
// due; the test for spinning endpoints relies on that.
struct Plain final : Endpoint {
  struct Arrival {
    Instant time;
    SocketAddress from;
    std::uint16_t number;

    friend bool operator==(const Arrival&, const Arrival&) = default;
  };

  /// Numbered datagrams of a thousand bytes.
  void send(const SocketAddress& to, std::uint16_t count = 1) {
    // Two bytes of number and 998 of padding make 1000, and receive reads the number back from the
    // same two bytes.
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

// Queues all thousand datagrams before time starts, so the link takes them as one burst. Network
// and hosts are new in each call, which leaves the link and the seed as the inputs that can
// differ.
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
  // At 8,000,000 bits a second a datagram of 1000 bytes takes 1 ms. The queue has room for 99
  // behind the one being sent, so 100 get through; the last has left after 100 ms and arrives 5 ms
  // later.
  const auto narrow = thousand_over({.delay = 5ms, .bits_per_second = 8'000'000, .queue_bytes = 99'000});
  ASSERT_EQ(narrow.size(), 100U);
  EXPECT_EQ(narrow.back().time, test::start_time + 105ms);
  EXPECT_TRUE(std::ranges::is_sorted(narrow, {}, &Plain::Arrival::number));

  // Of 1000 datagrams a loss of 0.2 leaves about 800. The standard deviation is near 13, so a
  // margin of 50 holds for almost any seed.
  EXPECT_NEAR(thousand_over({.loss = 0.2}).size(), 800, 50);
  EXPECT_NEAR(thousand_over({.duplication = 0.2}).size(), 1200, 50);
  const Link shuffling{.reordering = 0.2};
  EXPECT_FALSE(std::ranges::is_sorted(thousand_over(shuffling), {}, &Plain::Arrival::number));
  // Arrivals compare by time, sender and number, so equality means that the whole run repeated,
  // not just its order.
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
    // Clears the log first, so that an arrival from an earlier step cannot pass for this one, then
    // waits up to a second.
    const auto gets_in = [&](Plain& from, const SocketAddress& to) {
      inside.arrivals.clear();
      from.send(to);
      return network.run_until([&] { return !inside.arrivals.empty(); }, 1s);
    };

    // The third outside host is not contacted, which makes it the stranger in the filtering check
    // below.
    inside.send(network.address_of(outside[0]));
    inside.send(network.address_of(outside[1]));
    network.run_for(1s);
    const SocketAddress mapped = outside[0].arrivals.at(0).from;
    // The ports are widened to int before the subtraction, so a random mapping may give a negative
    // step without wrapping.
    const int step = outside[1].arrivals.at(0).from.port - mapped.port;
    // Relies on the order of the enumerators: the two kinds that reuse one port for all
    // destinations come no later than Cone.
    EXPECT_EQ(step == 0, kind <= NatKind::Cone);
    EXPECT_EQ(step == 1, kind == NatKind::SymmetricSequential);

    EXPECT_TRUE(gets_in(outside[0], mapped));
    EXPECT_EQ(gets_in(outside[2], mapped), kind == NatKind::FullCone);
    EXPECT_FALSE(gets_in(outside[0], network.address_of(inside)));
    network.partition({&inside}, {&outside[0]});
    EXPECT_FALSE(gets_in(outside[0], mapped));
    network.heal();
    EXPECT_TRUE(gets_in(outside[0], mapped));
    // The timeout set above is also 30 s, so the mapping that worked a moment ago has lapsed.
    network.run_for(30s);
    EXPECT_FALSE(gets_in(outside[0], mapped));
  }
}

TEST(Simulator, ARouterOutOfPortsDropsUntilItsMappingsExpire) {
  Network network;
  Nat& nat = network.add_nat(NatKind::SymmetricSequential);
  nat.set_timeout(2min);
  const SocketAddress inside{IpAddress::v4(10, 0, 0, 1), 7000};
  const auto to = [](std::uint32_t n) {
    return SocketAddress{IpAddress::v4(44, 100 + (n >> 16), (n >> 8) & 255, n & 255), 9000};
  };
  constexpr std::uint32_t ports = 65'536 - 1024;
  const Instant start = network.now();
  std::vector<std::uint16_t> given;
  // A symmetric router needs a new port for each destination, so 64,512 destinations use up the
  // range. A refusal before that would make value() throw.
  for (std::uint32_t n = 0; n < ports; ++n) given.push_back(nat.outbound(start, inside, to(n)).value().port);
  EXPECT_EQ(std::set(given.begin(), given.end()).size(), ports);
  EXPECT_FALSE(nat.outbound(start + 1min, inside, to(ports)));
  // A full router still serves a mapping it holds, and this use renews it: it now lasts until
  // minute 3, while the others end at minute 2.
  EXPECT_EQ(nat.outbound(start + 1min, inside, to(7)), (SocketAddress{nat.ip(), given[7]}));

  // Only the one used a minute later is still held.
  const auto later = nat.outbound(start + 2min, inside, to(ports));
  ASSERT_TRUE(later);
  EXPECT_NE(later->port, given[7]);
  EXPECT_EQ(nat.outbound(start + 2min, inside, to(7)), (SocketAddress{nat.ip(), given[7]}));
}

/// Answers what it hears and now and then speaks to somebody at random, by its own dice.
struct Talker final : Endpoint {
  explicit Talker(RandomSource& dice) : dice(dice) {}

  void receive(Instant now, const SocketAddress& from, ByteView datagram) override {
    heard.push_back({now, from, load_big_endian<std::uint16_t>(datagram)});
    // Counted after the push, so the first and second messages are answered and the third is not.
    // With fewer replies than messages, an exchange dies out instead of bouncing for ever.
    if (heard.size() % 3 != 0) queued.push_back({{from, concat(big_endian<std::uint16_t>(heard.size()), Bytes(50))}});
  }
  std::optional<Outgoing> poll_transmit(Instant) override { return take_front(queued); }
  Deadline next_deadline(Instant now) override {
    // Draws once and keeps the result until tick clears it. A draw on each call would make the
    // dice depend on how often the network asks.
    if (!next_word) next_word = now + from_micros(1 + dice.below(200'000));
    return next_word;
  }
  void tick(Instant now) override {
    // Reads the deadline without a check, so next_deadline must have been called before the first
    // tick.
    if (now < *next_word) return;
    next_word.reset();
    queued.push_back({{peers.at(dice.below(peers.size())), concat(big_endian<std::uint16_t>(9999), Bytes(50))}});
  }

  RandomSource& dice;
  std::vector<SocketAddress> peers;
  std::deque<Outgoing> queued;
  std::vector<Plain::Arrival> heard;
  Deadline next_word;
};

/// Everything that each of a dozen talkers heard in ten seconds, some of them behind routers.
std::vector<std::vector<Plain::Arrival>> talk(std::size_t threads) {
  Network network{7};
  network.set_default_link({.delay = 15ms, .loss = 0.05, .duplication = 0.05, .reordering = 0.2});
  network.run_side_by_side(threads);
  // A deque, because the network is handed references to the talkers and growth at the end must
  // not move them.
  std::deque<Talker> talkers;
  std::vector<SocketAddress> reachable;
  for (std::size_t i = 0; i < 12; ++i) {
    Talker& talker = talkers.emplace_back(network.new_random());
    // Hosts 2, 5, 8 and 11 sit behind routers: 5 and 11 behind a full cone, 2 and 8 behind a
    // symmetric one. They are left out of the reachable list, so they have to speak first to be
    // heard from.
    if (i % 3 == 2) {
      Nat& nat = network.add_nat(i % 2 ? NatKind::FullCone : NatKind::SymmetricRandom);
      network.attach(talker, network.new_private_address(), &nat);
    } else {
      network.attach(talker, network.new_address());
      reachable.push_back(network.address_of(talker));
    }
  }
  for (Talker& talker : talkers) talker.peers = reachable;
  network.run_for(10s);
  std::vector<std::vector<Plain::Arrival>> heard;
  for (const Talker& talker : talkers) heard.push_back(talker.heard);
  return heard;
}

TEST(Simulator, HostsSideBySideRunAlikeOnAnyNumberOfThreads) {
  const auto alone = talk(1);
  std::size_t total = 0;
  for (const auto& heard : alone) {
    total += heard.size();
    EXPECT_TRUE(std::ranges::is_sorted(heard, {}, &Plain::Arrival::time));
  }
  // Guards the comparisons below, which would also hold if nobody had heard anything.
  EXPECT_GT(total, 1000U);
  EXPECT_TRUE(talk(4) == alone);
  EXPECT_TRUE(talk(3) == alone);
}

TEST(Simulator, AnEndpointThatSpinsIsCaught) {
  for (const std::size_t threads : {0, 3}) {
    Network network;
    network.run_side_by_side(threads);
    std::deque<Talker> calm;
    for (std::size_t i = 0; i < 3; ++i) network.attach(calm.emplace_back(network.new_random()), network.new_address());
    for (Talker& talker : calm) talker.peers = {network.address_of(calm.front())};
    Plain restless;
    network.attach(restless, network.new_address());
    network.run_for(1s);
    // The first second passes because no deadline is set. Now one is due that tick does not move,
    // so time cannot go on and the network must throw rather than loop.
    restless.deadline = network.now();
    EXPECT_THROW(network.run_for(1s), std::logic_error);
  }
}

}  // namespace
}  // namespace tvq::sim
