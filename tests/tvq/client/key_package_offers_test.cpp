#include <gmock/gmock.h>

#include "support/sim_client.hpp"

namespace tvq {
namespace {

using sim::SimClient;

/// Alice asks Bob into her group.
class KeyPackageOffers : public testing::Test {
 protected:
  KeyPackageOffers() {
    befriend(alice, bob);
    group = alice->groups.create_group("Walkers").value();
  }

  [[nodiscard]] std::size_t members() const { return alice->groups.member_keys(group).size(); }
  [[nodiscard]] Bytes offered() const { return bob.store.get("gkp/" + group.hex()).value_or(Bytes{}); }

  sim::Network net;
  SimClient alice{net};
  SimClient bob{net};
  ConvId group;
};

TEST_F(KeyPackageOffers, ALostAnswerIsOfferedAgainWithTheSamePackageAndTheJoinCompletes) {
  // While Alice has Bob blocked her engine takes nothing from him, so his answer to her invite is lost on the way.
  alice->contacts.mark_blocked(bob.key(), true);
  ASSERT_TRUE(alice->groups.invite(net.now(), group, bob.key()));
  ASSERT_TRUE(net.run_until([&] { return !offered().empty(); }, 5s));
  const Bytes first = offered();
  const Instant answered = net.now();
  net.run_for(1s);
  alice->contacts.mark_blocked(bob.key(), false);
  ASSERT_EQ(members(), 1U);

  // The session stays up, so nothing but Bob's own offer, made again, brings her his package.
  bool replaced = false;
  ASSERT_TRUE(net.run_until(
      [&] {
        replaced = replaced || (!offered().empty() && offered() != first);
        return members() == 2;
      },
      60s));
  EXPECT_GE(net.now() - answered, Groups::first_reoffer);
  EXPECT_FALSE(replaced);
  EXPECT_TRUE(alice.is_online(bob));

  // The welcome built on that package opens the group for him.
  ASSERT_TRUE(bob.await<event::GroupJoined>());
  EXPECT_EQ(bob->groups.member_keys(group).size(), 2U);
  // Nothing is awaited any more: at its next turn the offer is dropped.
  ASSERT_EQ(bob->groups.open_offers(), 1U);
  net.run_for(Groups::reoffer_interval);
  EXPECT_EQ(bob->groups.open_offers(), 0U);
  EXPECT_FALSE(bob->groups.next_reoffer());
}

TEST_F(KeyPackageOffers, AnOfferThatAWelcomeHasUsedIsDroppedAtItsTurn) {
  ASSERT_TRUE(alice->groups.invite(net.now(), group, bob.key()));
  ASSERT_TRUE(bob.await<event::GroupJoined>());
  EXPECT_TRUE(offered().empty());
  // Still counted, so that the tick comes for it.
  ASSERT_EQ(bob->groups.open_offers(), 1U);
  ASSERT_TRUE(bob->groups.next_reoffer());
  net.run_for(Groups::first_reoffer + 1s);
  EXPECT_EQ(bob->groups.open_offers(), 0U);
  EXPECT_FALSE(bob->groups.next_reoffer());
}

TEST_F(KeyPackageOffers, AsManyInvitesAsAContactLikesHoldABoundedNumberOfOffers) {
  RandomSource& random = net.new_random();
  for (std::size_t i = 0; i <= Groups::max_offers; ++i) {
    bob->groups.on_invite(net.now(), alice.key(), msg::GroupInvite{random.draw<ConvId>(), "Spam"});
  }
  EXPECT_EQ(bob->groups.open_offers(), Groups::max_offers);
}

}  // namespace
}  // namespace tvq
