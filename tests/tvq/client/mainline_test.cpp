// The client on a simulated public DHT, and no node of our own DHT anywhere.
#include <gmock/gmock.h>

#include "support/sim_client.hpp"
#include "support/sim_mainline.hpp"

namespace tvq {
namespace {

using sim::SimClient;
using testing::AllOf;
using testing::ElementsAre;
using testing::Field;

class PublicDht : public testing::Test {
 protected:
  static constexpr std::size_t size = 12;

  PublicDht() {
    for (std::size_t i = 0; i < size; ++i) {
      nodes.push_back(std::make_unique<sim::MainlineEndpoint>(net.new_random()));
      addresses.push_back(net.new_address());
      net.attach(*nodes.back(), addresses.back());
      nodes.back()->node.add_bootstrap(addresses.front());
    }
    for (int round = 0; round < 2; ++round) {
      for (auto& node : nodes) std::ignore = node->node.join(net.now());
      net.run_for(15s);
    }
  }

  /// As the engine does once the names of the bootstrap nodes have been looked up.
  void join(SimClient& client) { client->mainline.set_bootstrap(client.now(), {addresses.front()}); }

  /// A linked device holds no entry of its account: with its own devices in reach it has nobody to look for. Alice
  /// helps nobody, so the device has no relay to ask through.
  void link_without_relay(SimClient& device, IpMode mode) {
    alice.stop();
    alice.config.node.help_others = false;
    alice.start();
    const Invite invite = alice->invites.create_link_invite(net.now()).value();
    ASSERT_TRUE(device->redemptions.redeem_device_link(net.now(), invite.to_link()));
    ASSERT_TRUE(net.run_until([&] { return alice->approve_device(net.now(), device.key(), true); }, 30s));
    ASSERT_TRUE(net.run_until([&] { return device->account.is_own_device(alice.key()); }, 30s));
    ASSERT_TRUE(await_session(device, alice));
    // Somebody may come to see the address.
    device->set_ip_mode(net.now(), mode);
    ASSERT_TRUE(device->protect.ip_protection_engaged());
  }

  /// Counts the datagrams that go from the device to the nodes as they are.
  void count_shown(const SimClient& device, std::size_t& shown) {
    net.set_tap([&, from = device.address()](const sim::Packet& packet) {
      shown += packet.from == from && std::ranges::count(addresses, packet.to) > 0;
      return true;
    });
  }

  [[nodiscard]] std::size_t items_stored() const {
    std::size_t items = 0;
    for (const auto& node : nodes) items += node->node.items().size();
    return items;
  }

  sim::Network net;
  std::vector<std::unique_ptr<sim::MainlineEndpoint>> nodes;
  std::vector<SocketAddress> addresses;
  SimClient alice{net};
  SimClient bob{net};
};

TEST_F(PublicDht, ContactsWhoseAddressesBothChangedMeetThroughItAlone) {
  befriend(alice, bob);
  // Nothing runs the node before there is something to publish.
  ASSERT_NE(alice->mainline.node(), nullptr);
  alice.stop();
  bob.stop();
  alice.move_to();
  bob.move_to();

  for (const bool with_public_dht : {false, true}) {
    SCOPED_TRACE(with_public_dht);
    alice.start();
    bob.start();
    if (with_public_dht) {
      join(alice);
      join(bob);
    }
    EXPECT_EQ(await_session(alice, bob, 90s), with_public_dht);
    EXPECT_EQ(alice->mainline.counters().found + bob->mainline.counters().found > 0, with_public_dht);
    const auto found_logged = [](const SimClient& client) {
      return std::ranges::count(client->context.milestones, "mainline_found", &Milestone::label);
    };
    EXPECT_EQ(found_logged(alice) + found_logged(bob) > 0, with_public_dht);
    alice.stop();
    bob.stop();
  }
  EXPECT_GT(items_stored(), 0U);
  // Neither the relay token nor any address is in the clear at the nodes.
  for (const auto& node : nodes) {
    for (const auto& [target, item] : node->node.items()) EXPECT_EQ(item.salt.size(), 32U);
  }
}

TEST_F(PublicDht, ItsStartIsLoggedWithTheTimeSinceTheEngineStarted) {
  // The own invite is there to publish from the start, and the node starts a second later. The fixture's nodes
  // have been running for half a minute by now: the time is the engine's own.
  alice.restart();
  net.run_for(3s);
  ASSERT_NE(alice->mainline.node(), nullptr);
  EXPECT_THAT(alice->context.milestones,
              ElementsAre(AllOf(Field(&Milestone::label, "mainline_join"), Field(&Milestone::millis, 1000U))));
}

TEST_F(PublicDht, ItsNodesTellThePublicAddressUntilTheNetworkChanges) {
  join(alice);
  befriend(alice, bob);
  const mainline::MainlineNode& node = *alice->mainline.node();
  ASSERT_TRUE(net.run_until([&] { return node.public_address() == alice.address(); }, 30s));
  const auto voted = [&] {
    return std::ranges::count(alice->addresses.observations(), alice.address(), &Observation::mapped) > 0;
  };
  EXPECT_TRUE(voted());

  alice.move_to();
  EXPECT_FALSE(node.public_address());
  ASSERT_TRUE(net.run_until([&] { return node.public_address() == alice.address(); }, 60s));
}

TEST_F(PublicDht, AWakingDeviceAnnouncesItsRoutesAtOnce) {
  join(alice);
  befriend(alice, bob);
  bob.stop();
  alice->set_screen_and_battery(alice.now(), true, false);
  ASSERT_TRUE(net.run_until([&] { return alice->mainline.counters().puts > 0; }, 2min));
  net.run_for(3min);
  const std::uint64_t asleep = alice->mainline.counters().puts;
  net.run_for(3min);
  EXPECT_EQ(alice->mainline.counters().puts, asleep);
  alice->set_screen_and_battery(alice.now(), false, false);
  net.run_for(2s);
  EXPECT_GT(alice->mainline.counters().puts, asleep);
}

TEST_F(PublicDht, ProtectionWithoutARelayKeepsTheNodeQuiet) {
  alice.stop();
  alice.config.ip_protect = true;
  alice.move_to();
  alice.start();
  join(alice);
  ASSERT_TRUE(alice->add_contact(alice.now(), bob.key(), test::filled<Secret<32>>(1)));
  net.run_for(30s);
  ASSERT_FALSE(alice->rendezvous.entries().empty());
  EXPECT_EQ(alice->mainline.node(), nullptr);
  for (const auto& node : nodes) {
    EXPECT_EQ(std::ranges::count(node->node.routing(), alice.address(), &mainline::RoutingEntry::address), 0);
  }
}

TEST_F(PublicDht, AHiddenAddressIsShownToItsNodesOnlyWhileSomeoneIsToBeFound) {
  SimClient laptop{net};
  ASSERT_NO_FATAL_FAILURE(link_without_relay(laptop, IpMode::Everyone));
  std::size_t shown = 0;
  count_shown(laptop, shown);
  join(laptop);
  net.run_for(20s);
  const auto& entries = laptop->rendezvous.entries();
  ASSERT_FALSE(entries.empty());
  ASSERT_TRUE(std::ranges::none_of(
      entries, [&](const auto& entry) { return laptop->rendezvous.wants_work(net.now(), entry.second); }));
  ASSERT_NE(laptop->mainline.node(), nullptr);
  ASSERT_FALSE(laptop->context.node.forward_relay());
  EXPECT_EQ(shown, 0U);
  EXPECT_GT(laptop->mainline.counters().dropped, 0U);

  // Now there is someone to find: the lookups go to the nodes, and they answer.
  alice.stop();
  EXPECT_TRUE(net.run_until(
      [&] { return laptop->mainline.counters().puts > 0 && laptop->mainline.node()->routing().size() > 0; }, 60s));
  EXPECT_GT(shown, 0U);
}

TEST_F(PublicDht, AnAddressHiddenFromTheUnverifiedAloneIsShownToItsNodesWithNobodyToBeFound) {
  SimClient laptop{net};
  ASSERT_NO_FATAL_FAILURE(link_without_relay(laptop, IpMode::Unverified));
  std::size_t shown = 0;
  count_shown(laptop, shown);
  join(laptop);
  ASSERT_TRUE(
      net.run_until([&] { return laptop->mainline.node() && laptop->mainline.node()->routing().size() > 0; }, 20s));
  ASSERT_FALSE(laptop->context.node.forward_relay());
  EXPECT_GT(shown, 0U);
  EXPECT_EQ(laptop->mainline.counters().dropped, 0U);
}

TEST_F(PublicDht, TheNodesKnownAreSavedAndTakenUpAgain) {
  join(alice);
  befriend(alice, bob);
  net.run_for(6min);
  alice.restart();
  // No bootstrap this time: only the saved nodes lead in.
  ASSERT_TRUE(
      net.run_until([&] { return alice->mainline.node() && alice->mainline.node()->routing().size() >= 8; }, 60s));
  EXPECT_THAT(alice->status_report(alice.now()), testing::HasSubstr(" ml=true mlNodes="));
  EXPECT_THAT(alice->status_report(alice.now()), testing::HasSubstr(" mlJoins=1 "));
}

}  // namespace
}  // namespace tvq
