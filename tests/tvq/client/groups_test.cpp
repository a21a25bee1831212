#include <gmock/gmock.h>

#include "support/sim_client.hpp"
#include "tvq/client/dispatch.hpp"

namespace tvq {
namespace {

using sim::SimClient;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

/// Alice, Bob and Carol know each other; Alice's group takes in the other two.
class Groups : public testing::Test {
 protected:
  Groups() {
    befriend(alice, bob);
    befriend(alice, carol);
    befriend(bob, carol);
    for (SimClient* client : {&alice, &bob, &carol}) client->clear_events();
  }

  ConvId create_with_both() {
    const ConvId group = alice->groups.create_group("Walkers").value();
    EXPECT_TRUE(alice->groups.invite(net.now(), group, bob.key()));
    EXPECT_TRUE(alice->groups.invite(net.now(), group, carol.key()));
    EXPECT_TRUE(net.run_until(
        [&] { return bob.count<event::GroupJoined>() == 1 && carol.count<event::GroupJoined>() == 1; }, 60s));
    // Bob joined first, so Carol's commit has to reach him too.
    EXPECT_TRUE(net.run_until([&] { return bob->groups.member_keys(group).size() == 3; }, 60s));
    return group;
  }

  MessageId post(const SimClient& from, const ConvId& group, std::string_view text) {
    return from->send_message(net.now(), group, bytes_of(text)).value();
  }

  [[nodiscard]] bool await_delivered(const SimClient& from, const MessageId& id) {
    return net.run_until([&] { return from->outbox.message_state(id) == MessageState::Delivered; }, 60s);
  }

  sim::Network net;
  SimClient alice{net};
  SimClient bob{net};
  SimClient carol{net};
};

TEST_F(Groups, MembersTalkARemovedMemberReadsNothingNewAndAllOfItSurvivesRestarts) {
  const ConvId group = create_with_both();
  EXPECT_EQ(bob.all<event::GroupJoined>().at(0).name, "Walkers");
  EXPECT_THAT(carol->groups.member_keys(group), UnorderedElementsAre(alice.key(), bob.key(), carol.key()));
  EXPECT_TRUE(carol->conversations.is_group(group));

  const MessageId hello = post(alice, group, "hello");
  ASSERT_TRUE(await_delivered(alice, hello));
  const MessageId answer = post(bob, group, "hi all");
  ASSERT_TRUE(await_delivered(bob, answer));
  for (const SimClient* client : {&alice, &bob, &carol})
    EXPECT_THAT(client->texts(group), ElementsAre("hello", "hi all"));
  EXPECT_EQ(carol.all<event::Message>().at(1).from, bob.key());

  ASSERT_TRUE(alice->groups.remove_member(net.now(), group, carol.key()));
  ASSERT_TRUE(carol.await<event::GroupChanged>());
  EXPECT_THAT(carol->groups.member_keys(group), IsEmpty());
  EXPECT_TRUE(carol->groups.left_groups().contains(group));
  ASSERT_TRUE(net.run_until([&] { return bob->groups.member_keys(group).size() == 2; }, 60s));
  EXPECT_TRUE(bob->groups.is_removed_member(group, carol.key()));

  const MessageId secret = post(alice, group, "without Carol");
  // Even a copy that reaches her tells her nothing.
  const auto pending = alice->outbox.pending_for(bob.key());
  ASSERT_THAT(pending, testing::Not(IsEmpty()));
  dispatch_peer_message(*carol, net.now(), alice.key(), PeerMessage::decode(pending.back().payload).value());
  ASSERT_TRUE(await_delivered(alice, secret));
  EXPECT_EQ(bob.texts(group).back(), "without Carol");
  EXPECT_THAT(carol.texts(group), ElementsAre("hello", "hi all"));

  for (SimClient* client : {&alice, &bob, &carol}) client->restart();
  ASSERT_TRUE(await_session(alice, bob));
  EXPECT_THAT(bob->groups.member_keys(group), UnorderedElementsAre(alice.key(), bob.key()));
  EXPECT_EQ(alice->outbox.message_state(secret), MessageState::Delivered);
  const MessageId later = post(bob, group, "after the restart");
  ASSERT_TRUE(await_delivered(bob, later));
  EXPECT_THAT(alice.texts(group), ElementsAre("hello", "hi all", "without Carol", "after the restart"));
  EXPECT_EQ(bob->groups.group_name(group), "Walkers");
}

/// Finds the welcome that waits in the outbox.
std::optional<msg::GroupWelcome> waiting_welcome(const SimClient& from, const SimClient& to) {
  for (const Outbox::Pending& pending : from->outbox.pending_for(to.key())) {
    const auto message = PeerMessage::decode(pending.payload);
    if (const auto* welcome = message ? message->as<msg::GroupWelcome>() : nullptr) return *welcome;
  }
  return std::nullopt;
}

TEST_F(Groups, OnlyAnAskedContactJoinsWithItsOwnKeyPackageAndTheWelcomeOfThatGroup) {
  const Instant now = net.now();
  const ConvId group = alice->groups.create_group("Walkers").value();
  const ConvId other = alice->groups.create_group("Readers").value();
  const auto package_of = [&](const SimClient& client) {
    return KeyPackage::generate(client->context.identity, client->context.random).package.encode();
  };
  const auto members = [&] { return alice->groups.member_keys(group).size(); };

  // Nobody asked Carol.
  dispatch_peer_message(*alice, now, carol.key(), msg::KeyPackageReply{group, package_of(carol)});
  EXPECT_EQ(members(), 1U);
  ASSERT_TRUE(alice->groups.invite(now, group, bob.key()));
  // Bob was asked, but he cannot bring Carol in.
  dispatch_peer_message(*alice, now, bob.key(), msg::KeyPackageReply{group, package_of(carol)});
  dispatch_peer_message(*alice, now, bob.key(), msg::KeyPackageReply{other, package_of(bob)});
  EXPECT_EQ(members(), 1U);
  EXPECT_EQ(alice->groups.member_keys(other).size(), 1U);

  // Bob offers a key package for the group; its welcome opens only that group.
  bob->groups.on_invite(now, alice.key(), msg::GroupInvite{group, "Walkers"});
  bob->groups.on_invite(now, alice.key(), msg::GroupInvite{other, "Readers"});
  const auto offered = KeyPackageSecrets::decode(bob.store.get("gkp/" + group.hex()).value()).value();
  dispatch_peer_message(*alice, now, bob.key(), msg::KeyPackageReply{group, offered.package.encode()});
  EXPECT_EQ(members(), 2U);
  msg::GroupWelcome welcome = waiting_welcome(alice, bob).value();
  msg::GroupWelcome misnamed = welcome;
  misnamed.group = other;
  dispatch_peer_message(*bob, now, alice.key(), misnamed);
  EXPECT_FALSE(bob->groups.is_group(other));
  // Only a member of the group may welcome anybody into it.
  dispatch_peer_message(*bob, now, carol.key(), welcome);
  EXPECT_FALSE(bob->groups.is_group(group));
  dispatch_peer_message(*bob, now, alice.key(), welcome);
  EXPECT_TRUE(bob->groups.is_group(group));
  EXPECT_FALSE(bob.store.get("gkp/" + group.hex()));
  // A second welcome changes nothing.
  dispatch_peer_message(*bob, now, alice.key(), welcome);
  EXPECT_EQ(bob.count<event::GroupJoined>(), 1U);

  EXPECT_FALSE(alice->groups.remove_member(now, group, alice.key()));
  EXPECT_FALSE(alice->groups.remove_member(now, group, carol.key()));
}

}  // namespace
}  // namespace tvq
