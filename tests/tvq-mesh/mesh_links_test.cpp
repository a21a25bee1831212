/*
 * Drives MeshLinks instances against each other over loopback TCP. All engines share the fixture's
 * io_context, so their handlers run just while a test runs that context, and between those turns
 * the test may read stats, link lists and recorded events without locks. A test starts its
 * engines, joins them with link, sends through the node inside, and then waits on a condition with
 * run_until. Where the point is that nothing happens, it lets a fixed span pass instead.
 */
#include "tvq-mesh/links/mesh_links.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <sys/resource.h>

#include "mesh_fixture.hpp"
#include "tvq/runtime/sockets.hpp"

// Real mesh links over TCP, on the loopback interface of a network namespace of the test's own.
namespace tvq::mesh {
namespace {

using namespace test;

class MeshLinksTest : public testing::Test {
 protected:
  // The callbacks given to MeshLinks hold a reference to this object, so it must keep its address
  // for as long as its links live.
  struct Engine {
    Person person;
    std::unique_ptr<MeshLinks> links;
    std::vector<MeshEvent> events;
    // Read anew at each admission check, so a test may change it after the start.
    bool admit = true;
  };

  Engine& start(Person person) {
    auto& engine = *engines_.emplace_back(std::make_unique<Engine>(std::move(person)));
    restart(engine);
    return engine;
  }

  void restart(Engine& engine) {
    // Without this reset the old links would live on, beside their replacement, until the
    // assignment below. The person stays, so the new node gets the same keys.
    engine.links.reset();
    engine.events.clear();
    engine.links =
        MeshLinks::start(io, {.on_event = [&engine](MeshEvent event) { engine.events.push_back(std::move(event)); },
                              .admit = [&engine](const IpAddress&) { return engine.admit; }})
            .value();
    engine.links->with_node([&](MeshNode& node, Instant now) { node.set_keys(engine.person.keys, now); });
  }

  static SocketAddress address_of(const Engine& engine) { return {IpAddress::v4(127, 0, 0, 1), engine.links->port()}; }

  [[nodiscard]] bool run_until(const std::function<bool()>& done, Micros limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      // The guard makes run_one_for wait out its 5 ms when nothing is pending; without it the
      // context would stop at once and this loop would spin. The restart clears the stopped state
      // that an earlier run may have left.
      const auto keep_waiting = asio::make_work_guard(io);
      io.restart();
      io.run_one_for(5ms);
    }
    return done();
  }

  void run_for(Micros span) {
    // The condition never holds, so the whole span passes while handlers run.
    std::ignore = run_until([] { return false; }, span);
  }

  MeshLinks::Connected connect(Engine& from, const Engine& to) {
    std::optional<MeshLinks::Connected> outcome;
    from.links->connect(address_of(to), "ip", [&](MeshLinks::Connected done) { outcome = std::move(done); });
    EXPECT_TRUE(run_until([&] { return outcome.has_value(); }));
    // A dial that never reports has failed the expectation above, and comes back as an error
    // rather than as an empty optional.
    return outcome.value_or(std::unexpected("none"));
  }

  /// Both ends have their link, and have swapped summaries.
  void link(Engine& from, Engine& to) {
    ASSERT_TRUE(connect(from, to));
    // The dialler's success says nothing of the other end, which may list its link a moment later.
    ASSERT_TRUE(run_until([&] { return !to.links->list().empty(); }));
    run_for(200ms);
  }

  // Drops all links of `from` and waits until `to` has none at all, so it suits two engines that
  // are linked to nobody else.
  void unlink(Engine& from, Engine& to) {
    from.links->remove_if([](const IpAddress&) { return true; });
    ASSERT_TRUE(run_until([&] { return to.links->list().empty(); }));
  }

  static BundleId send(Engine& from, const Engine& to, std::size_t size) {
    std::optional<BundleId> id;
    from.links->with_node([&](MeshNode& node, Instant now) {
      id = node.send_bundle(to.person.id(), from.person.signing, Bytes(size, std::uint8_t{3}), now, 24h);
    });
    EXPECT_TRUE(id);
    return id.value_or(BundleId{});
  }

  template <class Event>
  static std::size_t count(const Engine& engine) {
    return std::ranges::count_if(engine.events,
                                 [](const MeshEvent& event) { return std::holds_alternative<Event>(event); });
  }

  static std::uint64_t held(const Engine& engine) { return engine.links->stats().held; }

  asio::io_context io;

 private:
  // Declared after io and therefore destroyed before it, because the links must not outlive the
  // context they run on.
  std::vector<std::unique_ptr<Engine>> engines_;
};

class CarrierTest : public MeshLinksTest {
 protected:
  CarrierTest() {
    Person a{1};
    Person b{2};
    // Pairing comes before start, which moves each person into its engine and hands the keys to
    // the node. The carrier gets no key, so it can hold their bundles but not read them.
    pair(a, b, 10);
    alice = &start(std::move(a));
    bob = &start(std::move(b));
    carrier = &start(Person{3});
  }

  Engine* alice = nullptr;
  Engine* bob = nullptr;
  Engine* carrier = nullptr;
};

TEST_F(CarrierTest, CarriesAMessageBetweenTwoWhoNeverMeet) {
  link(*alice, *carrier);
  const BundleId id = send(*alice, *bob, 100);
  ASSERT_TRUE(run_until([&] { return held(*carrier) == 1; }));
  unlink(*alice, *carrier);

  link(*bob, *carrier);
  ASSERT_TRUE(run_until([&] { return held(*carrier) == 0; }));
  ASSERT_EQ(count<event::Delivered>(*bob), 1);
  EXPECT_EQ(std::get<event::Delivered>(bob->events[0]).sender, alice->person.id());
  EXPECT_EQ(std::get<event::Delivered>(bob->events[0]).id, id);
  unlink(*bob, *carrier);

  // The carrier has dropped the bundle but still knows that it was acknowledged, and this link
  // brings that news to Alice.
  link(*alice, *carrier);
  ASSERT_TRUE(run_until([&] { return count<event::Receipt>(*alice) == 1; }));
  EXPECT_EQ(held(*alice), 0);
}

TEST_F(CarrierTest, ARestartedSenderLeavesItsBundleToTheRecipient) {
  link(*alice, *carrier);
  send(*alice, *bob, 100);
  ASSERT_TRUE(run_until([&] { return held(*carrier) == 1; }));
  restart(*alice);
  // The carrier has to notice the lost connection first. Otherwise link would find the old entry
  // in its list and take it for the new one.
  ASSERT_TRUE(run_until([&] { return carrier->links->list().empty(); }));

  link(*alice, *carrier);
  run_for(500ms);
  EXPECT_TRUE(alice->events.empty());
  EXPECT_EQ(held(*carrier), 1);
  unlink(*alice, *carrier);

  link(*bob, *carrier);
  ASSERT_TRUE(run_until([&] { return held(*carrier) == 0; }));
  run_for(300ms);
  EXPECT_EQ(count<event::Delivered>(*bob), 1);
}

TEST_F(CarrierTest, ALargeBacklogCrossesOneLinkWithoutACut) {
  constexpr std::size_t count_sent = 220;  // just over 10 MiB
  // The check below asks for more than 10,485,760 bytes, which is an average of over 47,662 for
  // each of the 220 bundles.
  for (std::size_t i = 0; i < count_sent; ++i) send(*alice, *bob, MeshBundle::max_data_size);
  ASSERT_GT(alice->links->stats().held_bytes, std::uint64_t{10} << 20);

  link(*alice, *bob);
  const LinkId first = alice->links->list().at(0).id;
  ASSERT_TRUE(run_until([&] { return count<event::Delivered>(*bob) == count_sent; }, 60s));
  ASSERT_TRUE(run_until([&] { return held(*alice) == 0; }));
  ASSERT_EQ(alice->links->list().size(), 1);
  EXPECT_EQ(alice->links->list()[0].id, first) << "the link was never cut";
  EXPECT_EQ(bob->links->stats().duplicates, 0);
}

TEST_F(MeshLinksTest, AStrangerWhomTheCheckRefusesGetsNoLink) {
  Engine& host = start(Person{1});
  host.admit = false;
  Engine& stranger = start(Person{2});
  // The outcome is ignored because TCP may complete the connection before the host applies its
  // check. What counts is that neither end keeps a link.
  std::ignore = connect(stranger, host);
  run_for(500ms);
  EXPECT_TRUE(host.links->list().empty());
  EXPECT_TRUE(run_until([&] { return stranger.links->list().empty(); }));
}

TEST_F(MeshLinksTest, DialsShareOneAttemptForEachAddressAndRespectTheLinkLimit) {
  Engine& dialler = start(Person{1});
  Engine& host = start(Person{2});
  std::vector<MeshLinks::Connected> outcomes;
  // The context does not run between these calls, so the second and third dials find the first
  // still pending and end with its outcome.
  for (int i = 0; i < 3; ++i) {
    dialler.links->connect(address_of(host), "ip", [&](MeshLinks::Connected done) { outcomes.push_back(done); });
  }
  ASSERT_TRUE(run_until([&] { return outcomes.size() == 3; }));
  ASSERT_TRUE(outcomes[0]);
  EXPECT_THAT(outcomes, testing::Each(outcomes[0]));
  EXPECT_EQ(dialler.links->list().size(), 1);

  // Dials count against the limit before they connect.
  std::vector<std::string> refused;
  // One link is up already, so the last of these max_links dials is one too many. Each goes to an
  // address of its own, or they would share an attempt. The count is read without running the
  // context again, so the refusal has to come from within connect.
  for (std::uint8_t i = 0; i < MeshLinks::max_links; ++i) {
    dialler.links->connect({IpAddress::v4(127, 0, 1, i), 9}, "ip", [&](MeshLinks::Connected done) {
      if (!done && done.error() == "too many links") refused.push_back(done.error());
    });
  }
  EXPECT_EQ(refused.size(), 1);
}

TEST_F(MeshLinksTest, KeepsListeningAfterAFailedAccept) {
#if defined(__has_feature) && __has_feature(address_sanitizer)
  GTEST_SKIP() << "runs out of file descriptors, which the sanitizers need";
#endif
  Engine& host = start(Person{1});
  run_for(50ms);
  tcp::Socket socket{io};
  // This blocking connect completes in the kernel's listen queue, before the host has accepted
  // anything.
  socket.connect(to_endpoint<asio::ip::tcp>(address_of(host)));
  rlimit usual{};
  getrlimit(RLIMIT_NOFILE, &usual);
  // Just the soft limit drops to zero, so the process may raise it again. Until then no new
  // descriptor can be opened, and accept fails.
  const rlimit none{0, usual.rlim_max};
  setrlimit(RLIMIT_NOFILE, &none);
  io.restart();
  io.poll();
  setrlimit(RLIMIT_NOFILE, &usual);
  EXPECT_TRUE(host.links->list().empty());
  // The connection is still in the listen queue, so a later accept picks it up without a new dial.
  EXPECT_TRUE(run_until([&] { return host.links->list().size() == 1; }));
}

}  // namespace
}  // namespace tvq::mesh
