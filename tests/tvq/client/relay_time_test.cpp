// A relay's day has an hour of relaying in it. What only asks a question of it, as a mailbox poll does, must not use
// that hour up.
#include <sstream>

#include <gmock/gmock.h>

#include "support/sim_client.hpp"

namespace tvq {
namespace {

using sim::NatKind;
using sim::SimClient;

TEST(RelayTime, IsSpentByRelayingAndNotByServedRequests) {
  const RelayLimits limits{.bytes_per_day = 1'000, .time_per_day = 10s};
  RelayBudget budget{limits};
  for (const Micros later : {0s, 1s, 2s, 3s}) EXPECT_TRUE(budget.charge_bytes(test::start_time + later, 100));
  EXPECT_EQ(budget.today(test::start_time).time, 0s);
  EXPECT_EQ(budget.today(test::start_time).bytes, 400U);

  // Relaying counts its own stretches, whatever was served in between.
  EXPECT_TRUE(budget.charge(test::start_time + 4s, 100));
  EXPECT_TRUE(budget.charge(test::start_time + 6s, 100));
  EXPECT_EQ(budget.today(test::start_time).time, 2s);

  // The bytes are one budget for both.
  EXPECT_TRUE(budget.charge_bytes(test::start_time + 7s, 400));
  EXPECT_FALSE(budget.charge_bytes(test::start_time + 8s, 1));
  EXPECT_FALSE(budget.charge(test::start_time + 8s, 1));
  EXPECT_EQ(budget.stats().refusals, 2U);
}

// The relays of the network also keep everybody's mailboxes, and so are asked something every few seconds all day.
// Two peers behind symmetric routers that lose their session, by moves and restarts, an hour and more later must still
// find the relay willing to join them.
TEST(RelayTime, MailboxPollsLeaveItForPeersBehindSymmetricRouters) {
  sim::Network net;
  sim::Backbone backbone{net};
  std::deque<SimClient> pollers;
  ClientConfig eager = backbone.config();
  eager.mailbox_poll_foreground = 5s;
  for (int i = 0; i < 6; ++i) pollers.emplace_back(net, eager, &net.add_nat(NatKind::Cone));
  net.run_for(5s);
  for (std::size_t i = 0; i < pollers.size(); ++i) befriend(pollers[i], pollers[(i + 1) % pollers.size()]);
  const auto behind_symmetric_router = [&] { return &net.add_nat(NatKind::SymmetricRandom); };
  SimClient alice{net, backbone.config(), behind_symmetric_router()};
  SimClient bob{net, backbone.config(), behind_symmetric_router()};
  net.run_for(5s);
  befriend(alice, bob);
  ASSERT_TRUE(alice->sessions.is_relayed(bob.key()));

  net.run_for(20min);
  alice.move_to(behind_symmetric_router());
  bob.restart();
  net.run_for(40min);
  alice.restart();
  bob.move_to(behind_symmetric_router());
  net.run_for(40min);
  alice.stop();
  bob.stop();
  alice.move_to(behind_symmetric_router());
  alice.start();
  bob.start();

  std::ostringstream relays;
  for (const SimClient& relay : backbone.nodes) {
    const RelayBudget& budget = relay->context.node.relay_budget();
    relays << " " << to_seconds(budget.today(net.now()).time) << " s (" << budget.stats().refusals << " refused)";
  }
  EXPECT_TRUE(await_session(alice, bob, 2min)) << "relay time today:" << relays.str();
  EXPECT_TRUE(chat_works(alice, bob, 5s));
}

}  // namespace
}  // namespace tvq
