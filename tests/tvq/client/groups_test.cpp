/*
 * Drives simulated clients over one shared network and checks that group membership, commits,
 * policies and messages end up alike in the clients that should agree, and closed to those that
 * should not. A fixture makes three mutual contacts and can bring them into one group; the closing
 * test builds fifty clients of its own. A test either lets the network run until a condition
 * holds, or hands a message it has built or copied straight to one client, which puts order,
 * duplicates and sender under its control. Results are read from events, from queries and from raw
 * store entries, the last to show what a restart would find.
 */
#include <gmock/gmock.h>

#include "support/sim_client.hpp"
#include "tvq/client/dispatch.hpp"
#include "tvq/client/records.hpp"

namespace tvq {
namespace {

using sim::SimClient;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

/// Alice, Bob and Carol know each other; Alice's group takes in the other two.
class Groups : public testing::Test {
 protected:
  // The events are cleared after the introductions, so later counts such as exactly one
  // GroupJoined start from zero. The argument order of befriend matters: the second client redeems
  // a link of the first, so Bob and Carol have redeemed links while nobody has redeemed Carol's.
  // The tests on who may ask whom into a group rest on that.
  Groups() {
    befriend(alice, bob);
    befriend(alice, carol);
    befriend(bob, carol);
    for (SimClient* client : {&alice, &bob, &carol}) client->clear_events();
  }

  // Returns only when Alice's two invitations have been carried through and Bob's copy of the
  // group shows three members. The checks inside are EXPECT, because ASSERT returns without a
  // value and cannot stand in a function that returns one; a failure here is reported but the test
  // goes on.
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

  // For sends that must be accepted, since the result is unwrapped at once. A test that expects a
  // refusal calls send_message itself and checks what it returns.
  MessageId post(const SimClient& from, const ConvId& group, std::string_view text) {
    return from->send_message(net.now(), group, bytes_of(text)).value();
  }

  /// Waits until the two share the group's epoch and its secret, with that many members.
  [[nodiscard]] bool await_agreement(const ConvId& group, const SimClient& one, const SimClient& other,
                                     std::size_t members) {
    // The epoch number alone would not do. Two rival commits to epoch 5 both lead to an epoch 6,
    // with different secrets, so the exported secrets have to match too. A client that has no
    // secret to export yet just keeps the wait going, and the member count is read from the first
    // client only.
    return net.run_until(
        [&] {
          const auto ours = one->groups.exporter(group, bytes_of("test"));
          const auto theirs = other->groups.exporter(group, bytes_of("test"));
          return ours && theirs && ours->epoch == theirs->epoch && ours->secret == theirs->secret &&
                 one->groups.member_keys(group).size() == members;
        },
        300s);
  }

  /// The outbox records that the client holds for the message, one per recipient.
  [[nodiscard]] static std::size_t stored_entries(const SimClient& client, const MessageId& id) {
    // Counts what is on disk and not what the outbox holds in memory, so it also shows what a
    // restart would bring back. The message id is part of the key prefix, which yields one hit for
    // each recipient's record.
    return client.store.list_prefix(records::key("outbox/", id)).size();
  }

  // Delivered takes an answer from every recipient that still counts: while one of them is away
  // the state stays at Sent and this wait runs out.
  [[nodiscard]] bool await_delivered(const SimClient& from, const MessageId& id) {
    return net.run_until([&] { return from->outbox.message_state(id) == MessageState::Delivered; }, 60s);
  }

  // Must stay above the clients. Each is built on this network, and members are constructed in the
  // order of declaration and destroyed in reverse, so the network is there before them and
  // outlives them.
  sim::Network net;
  SimClient alice{net};
  SimClient bob{net};
  SimClient carol{net};
};

TEST_F(Groups, MembersTalkARemovedMemberReadsNothingNewAndAllOfItSurvivesRestarts) {
  // One group goes through talk, a removal and a restart of everyone, and each stage builds on the
  // messages and members that the stage before it left.
  const ConvId group = create_with_both();
  EXPECT_EQ(bob.all<event::GroupJoined>().at(0).name, "Walkers");
  EXPECT_THAT(carol->groups.member_keys(group), UnorderedElementsAre(alice.key(), bob.key(), carol.key()));
  EXPECT_TRUE(carol->conversations.is_group(group));

  // Bob answers only once the greeting is delivered. That fixes the order, so the same ordered
  // list can be expected from all three clients.
  const MessageId hello = post(alice, group, "hello");
  ASSERT_TRUE(await_delivered(alice, hello));
  const MessageId answer = post(bob, group, "hi all");
  ASSERT_TRUE(await_delivered(bob, answer));
  for (const SimClient* client : {&alice, &bob, &carol})
    EXPECT_THAT(client->texts(group), ElementsAre("hello", "hi all"));
  // Index 1 is the second message event that Carol got, Bob's answer. The sender it names has to
  // be the author.
  EXPECT_EQ(carol.all<event::Message>().at(1).from, bob.key());

  ASSERT_TRUE(alice->groups.remove_member(net.now(), group, carol.key()));
  ASSERT_TRUE(carol.await<event::GroupChanged>());
  EXPECT_THAT(carol->groups.member_keys(group), IsEmpty());
  EXPECT_TRUE(carol->groups.left_groups().contains(group));
  // Alice's own copy changes with the call, but Bob's changes only when the commit reaches him.
  // The next post should find him in the new epoch.
  ASSERT_TRUE(net.run_until([&] { return bob->groups.member_keys(group).size() == 2; }, 60s));
  EXPECT_TRUE(bob->groups.is_removed_member(group, carol.key()));

  const MessageId secret = post(alice, group, "without Carol");
  // Even a copy that reaches her tells her nothing.
  const auto pending = alice->outbox.pending_for(bob.key());
  // No network time has passed since the post, so Bob's copy must still be in the outbox. The last
  // entry is then handed to Carol as though Alice had sent it to her; her list of texts further
  // down must not have grown.
  ASSERT_THAT(pending, testing::Not(IsEmpty()));
  dispatch_peer_message(*carol, net.now(), alice.key(), PeerMessage::decode(pending.back().payload).value());
  ASSERT_TRUE(await_delivered(alice, secret));
  EXPECT_EQ(bob.texts(group).back(), "without Carol");
  EXPECT_THAT(carol.texts(group), ElementsAre("hello", "hi all"));

  // All three go down and come back, so whatever is checked from here on was read from their
  // stores: members, the delivery state of an old message, the texts and the group's name. The new
  // post shows that the group's keys came back as well.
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
  // Entries that do not decode, or that hold another kind of message, are passed over. The match
  // is returned as a copy, because the pointer that as gives refers into the local decoded
  // message.
  for (const Outbox::Pending& pending : from->outbox.pending_for(to.key())) {
    const auto message = PeerMessage::decode(pending.payload);
    if (const auto* welcome = message ? message->as<msg::GroupWelcome>() : nullptr) return *welcome;
  }
  return std::nullopt;
}

// Walks the handshake by hand: invitation, key package reply, welcome. The network never runs in
// this test, so nothing arrives but what is dispatched here, and each refusal can be put down to
// the one message before it.
TEST_F(Groups, OnlyAnAskedContactJoinsWithItsOwnKeyPackageAndTheWelcomeOfThatGroup) {
  const Instant now = net.now();
  const ConvId group = alice->groups.create_group("Walkers").value();
  const ConvId other = alice->groups.create_group("Readers").value();
  // Makes a fresh, genuine key package for that client. A refusal is therefore about who sent it
  // or for which group, and not about a malformed package.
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
  // The package is Bob's own this time, but he was asked into the first group and not into this
  // one. Both groups must still hold Alice alone.
  dispatch_peer_message(*alice, now, bob.key(), msg::KeyPackageReply{other, package_of(bob)});
  EXPECT_EQ(members(), 1U);
  EXPECT_EQ(alice->groups.member_keys(other).size(), 1U);

  // Bob offers a key package for the group; its welcome opens only that group.
  bob->groups.on_invite(now, alice.key(), msg::GroupInvite{group, "Walkers"});
  bob->groups.on_invite(now, alice.key(), msg::GroupInvite{other, "Readers"});
  // The reply has to carry the very package that Bob stored, since the welcome is sealed to it and
  // only the secrets kept under this key can open it. A newly generated one would get him added by
  // Alice but leave him unable to join.
  const auto offered = KeyPackageSecrets::decode(bob.store.get("gkp/" + group.hex()).value()).value();
  dispatch_peer_message(*alice, now, bob.key(), msg::KeyPackageReply{group, offered.package.encode()});
  EXPECT_EQ(members(), 2U);
  msg::GroupWelcome welcome = waiting_welcome(alice, bob).value();
  // Only the label is changed; the sealed content still belongs to the first group. Bob holds an
  // open offer for the other group as well, so a missing offer cannot be the reason why he turns
  // it down.
  msg::GroupWelcome misnamed = welcome;
  misnamed.group = other;
  dispatch_peer_message(*bob, now, alice.key(), misnamed);
  EXPECT_FALSE(bob->groups.is_group(other));
  // Only a member of the group may welcome anybody into it.
  dispatch_peer_message(*bob, now, carol.key(), welcome);
  EXPECT_FALSE(bob->groups.is_group(group));
  dispatch_peer_message(*bob, now, alice.key(), welcome);
  EXPECT_TRUE(bob->groups.is_group(group));
  // Joining uses up the offer: its secrets leave the store together with the open invitation.
  EXPECT_FALSE(bob.store.get("gkp/" + group.hex()));
  // A second welcome changes nothing.
  dispatch_peer_message(*bob, now, alice.key(), welcome);
  EXPECT_EQ(bob.count<event::GroupJoined>(), 1U);

  // Neither oneself nor somebody who is not in the group can be removed. Carol never got in here,
  // as both attempts to bring her in failed.
  EXPECT_FALSE(alice->groups.remove_member(now, group, alice.key()));
  EXPECT_FALSE(alice->groups.remove_member(now, group, carol.key()));
}

TEST_F(Groups, AWelcomeThatComesAgainIsAnsweredAgain) {
  const ConvId group = alice->groups.create_group("Walkers").value();
  ASSERT_TRUE(alice->groups.invite(net.now(), group, bob.key()));
  // Called directly in place of a delivery over the network, so that Bob's key package is in his
  // store before the next line reads it.
  bob->groups.on_invite(net.now(), alice.key(), msg::GroupInvite{group, "Walkers"});
  const auto offered = KeyPackageSecrets::decode(bob.store.get("gkp/" + group.hex()).value()).value();
  dispatch_peer_message(*alice, net.now(), bob.key(), msg::KeyPackageReply{group, offered.package.encode()});
  // Copied out while it still waits in Alice's outbox. The same id is used at the end to look up
  // the state of that message.
  const msg::GroupWelcome welcome = waiting_welcome(alice, bob).value();
  // Bob's receipt is lost while Alice is away, so she sends the welcome again once she is back.
  alice.stop();
  dispatch_peer_message(*bob, net.now(), alice.key(), welcome);
  ASSERT_TRUE(bob->groups.is_group(group));
  net.run_for(30s);
  alice.start();
  // Bob is already in the group when the welcome comes again. He has to answer it for Alice's
  // message to become Delivered, yet must not join twice, which the single event confirms.
  EXPECT_TRUE(net.run_until([&] { return alice->outbox.message_state(welcome.id) == MessageState::Delivered; }, 5min));
  EXPECT_EQ(bob.count<event::GroupJoined>(), 1U);
}

TEST_F(Groups, OnlyAnInviterWhoseLinkWeRedeemedOrOurOwnDeviceMayAskUsIn) {
  const Instant now = net.now();
  const ConvId group = alice->groups.create_group("Walkers").value();
  // A stored key package is the trace of an accepted invitation: a client that turns one down
  // writes none under the group's id.
  const auto offered = [&](const SimClient& client) { return client.store.get("gkp/" + group.hex()).has_value(); };
  const msg::GroupInvite invite{group, "Walkers"};

  // Bob redeemed Alice's link and Carol redeemed Bob's; nobody redeemed Carol's.
  dispatch_peer_message(*bob, now, carol.key(), invite);
  EXPECT_FALSE(offered(bob));
  // A redemption is answered for a while only.
  dispatch_peer_message(*carol, now + 11min, alice.key(), invite);
  EXPECT_FALSE(offered(carol));

  // A wait that the lobby stretched is kept on disk until the inviter asks us in, or lets us in.
  ASSERT_FALSE(bob->redemptions.on_lobby_decision(now, alice.key(), InviteStatus::Pending));
  ASSERT_FALSE(carol->redemptions.on_lobby_decision(now, bob.key(), InviteStatus::Pending));
  ASSERT_TRUE(bob.store.get("rfrom/" + alice.key().hex()));
  dispatch_peer_message(*bob, now, alice.key(), invite);
  EXPECT_TRUE(offered(bob));
  EXPECT_FALSE(bob.store.get("rfrom/" + alice.key().hex()));
  ASSERT_FALSE(carol->redemptions.on_lobby_decision(now, bob.key(), InviteStatus::Admitted));
  EXPECT_FALSE(carol.store.get("rfrom/" + bob.key().hex()));
}

TEST_F(Groups, ARedeemedLinkLetsItsInviterAskUsIntoItsGroupOrAFew) {
  const Instant now = net.now();
  RandomSource& random = net.new_random();
  // Counts the open offers for all groups together, to be held against the limit.
  const auto offers = [](const SimClient& client) { return client.store.list_prefix("gkp/").size(); };

  // Bob redeemed a link of Alice's that named no group: she may ask him into a few, and again into those.
  const ConvId walkers = random.draw<ConvId>();
  dispatch_peer_message(*bob, now, alice.key(), msg::GroupInvite{walkers, "Walkers"});
  // Far more invitations than the limit allows, each for a group of its own. Those beyond the
  // limit are refused and do not push out older ones: the offer for the first group, made before
  // the flood, is still there afterwards.
  for (int i = 0; i < 2000; ++i) {
    dispatch_peer_message(*bob, now, alice.key(), msg::GroupInvite{random.draw<ConvId>(), ""});
  }
  const Bytes offered = bob.store.get("gkp/" + walkers.hex()).value();
  dispatch_peer_message(*bob, now, alice.key(), msg::GroupInvite{walkers, "Walkers"});
  // Asking again leaves the stored package the same byte for byte. Replacing it would drop the
  // secrets for the first offer, and a welcome already made for that one could no longer be
  // opened.
  EXPECT_EQ(bob.store.get("gkp/" + walkers.hex()), offered);
  EXPECT_EQ(offers(bob), Redemptions::max_groups_waiting);

  // A link that names its group lets in an invitation to that group alone.
  SimClient dave{net};
  // This introduction alone would leave Dave open to a few groups of Alice's choice. The link
  // redeemed next names a group and narrows that, which is why the invitation to the first group
  // gets no offer from him.
  befriend(alice, dave);
  const ConvId readers = alice->groups.create_group("Readers").value();
  const Invite invite = alice->invites.create_invite(now, {InviteTarget::Group, readers, {}, 0, false}).value();
  ASSERT_TRUE(dave->redemptions.redeem_invite(now, with_group_suffix(invite.to_link(), InviteTarget::Group, readers)));
  dispatch_peer_message(*dave, now, alice.key(), msg::GroupInvite{walkers, "Walkers"});
  EXPECT_EQ(offers(dave), 0U);
  dispatch_peer_message(*dave, now, alice.key(), msg::GroupInvite{readers, "Readers"});
  EXPECT_TRUE(dave.store.get("gkp/" + readers.hex()));
  EXPECT_EQ(offers(dave), 1U);
}

// The invitations are all issued before the network runs, so twelve handshakes are under way at
// once on the strength of a single redeemed link. The limit on waiting groups must not get in
// their way.
TEST_F(Groups, TheInviterOfALinkWeRedeemedAddsUsToADozenGroupsAtOnce) {
  SimClient erin{net};
  befriend(alice, erin);
  std::vector<ConvId> groups;
  for (int i = 0; i < 12; ++i) {
    groups.push_back(alice->groups.create_group("Club " + std::to_string(i)).value());
    ASSERT_TRUE(alice->groups.invite(net.now(), groups.back(), erin.key()));
  }
  EXPECT_TRUE(net.run_until(
      [&] { return std::ranges::all_of(groups, [&](const ConvId& group) { return erin->groups.is_group(group); }); },
      120s));
}

TEST_F(Groups, AMemberWhoKnowsOnlyTheCreatorHearsAndIsHeardThroughTheOthers) {
  // Dave shares a contact with Alice alone, so what Bob or Carol write reaches him only if she
  // passes it on, and his own posts take the same way back.
  SimClient dave{net};
  befriend(alice, dave);
  const ConvId group = create_with_both();
  ASSERT_TRUE(alice->groups.invite(net.now(), group, dave.key()));
  ASSERT_TRUE(dave.await<event::GroupJoined>());
  ASSERT_TRUE(net.run_until([&] { return carol->groups.member_keys(group).size() == 4; }, 60s));

  // Alice passes it on under its forward id, and keeps that copy, across a restart, while Dave is away.
  dave.stop();
  const MessageId from_bob = post(bob, group, "from Bob");
  // The name needs its namespace, since plain Groups would mean the fixture here. The forward id
  // is worked out from the original id and the author's key, so the test can tell in advance under
  // which id Alice keeps her copy.
  const MessageId forwarded = tvq::Groups::forward_id(from_bob, bob.key());
  // Carol, who has it from Bob as well, takes Alice's copy and answers: only Dave's is left.
  ASSERT_TRUE(net.run_until([&] { return carol.texts(group) == std::vector<std::string>{"from Bob"}; }, 60s));
  // Alice's forward starts out with entries for Carol and Dave. Carol's answer takes hers away,
  // which leaves one and keeps the state at Sent.
  ASSERT_TRUE(net.run_until([&] { return stored_entries(alice, forwarded) == 1; }, 60s));
  ASSERT_EQ(alice->outbox.message_state(forwarded), MessageState::Sent);
  alice.restart();
  EXPECT_EQ(stored_entries(alice, forwarded), 1U);
  // Once Dave has answered under that id, nothing of the copy is kept; Bob keeps the state of his own.
  dave.start();
  ASSERT_TRUE(net.run_until([&] { return dave.texts(group) == std::vector<std::string>{"from Bob"}; }, 5min));
  ASSERT_TRUE(await_delivered(bob, from_bob));
  // A forward that has done its work leaves neither a state nor a stored entry, unlike a message
  // of one's own, whose state its author can still look up.
  EXPECT_TRUE(net.run_until(
      [&] { return !alice->outbox.message_state(forwarded) && stored_entries(alice, forwarded) == 0; }, 60s));
  // Two, although the group has three other members: Bob queued his post for Alice and Carol, whom
  // he knows, and nothing for Dave. His entries stay after delivery.
  EXPECT_EQ(stored_entries(bob, from_bob), 2U);

  const MessageId from_dave = post(dave, group, "from Dave");
  ASSERT_TRUE(await_delivered(dave, from_dave));
  for (const SimClient* client : {&bob, &carol}) {
    ASSERT_TRUE(net.run_until([&] { return client->texts(group).size() == 2; }, 60s));
    EXPECT_THAT(client->texts(group), ElementsAre("from Bob", "from Dave"));
  }
  // Copies that come twice are stored once.
  EXPECT_THAT(alice.texts(group), ElementsAre("from Bob", "from Dave"));
  // Carol was sent Bob's post twice, by Bob and by Alice, and still has one event for it and one
  // for Dave's.
  EXPECT_EQ(carol.count<event::Message>(), 2U);
}

/// The relay in the outbox that carries the message of that id; the commit when there is no id.
msg::GroupRelay waiting_relay(const SimClient& from, const SimClient& to, const std::optional<MessageId>& id) {
  // Opens the layers from outside in: the queued payload is a peer message, its relay holds a
  // record, the record holds signed gossip, and the body of that is again a peer message, a
  // payload or a commit. Entries that are no relay are skipped, but a relay that does not decode
  // throws.
  for (const Outbox::Pending& pending : from->outbox.pending_for(to.key())) {
    const auto message = PeerMessage::decode(pending.payload);
    const auto* relay = message ? message->as<msg::GroupRelay>() : nullptr;
    if (!relay) continue;
    const auto inner = PeerMessage::decode(GroupRelayRecord::decode(relay->record)->gossip().value().body).value();
    if (id ? inner.as<msg::GroupPayload>() && inner.as<msg::GroupPayload>()->id == *id
           : inner.as<msg::GroupCommit>() != nullptr) {
      return *relay;
    }
  }
  // Throwing spares the callers a check, and the exception fails the test that asked for a relay
  // the outbox does not hold.
  throw std::runtime_error("no such relay");
}

TEST_F(Groups, TrafficThatRunsAheadWaitsForTheCommitAndLateTrafficOfTheLastEpochIsStillRead) {
  const ConvId group = create_with_both();
  // With Carol away, her copies of all three messages stay in Alice's outbox, where the test can
  // take them and later deliver them in an order of its choice.
  carol.stop();
  const MessageId early = post(alice, group, "before the commit");
  // Opens a new epoch between the two posts: if the first was sealed in epoch 3, the second is
  // sealed in epoch 4.
  ASSERT_TRUE(alice->groups.refresh(net.now(), group));
  const MessageId late = post(alice, group, "after the commit");
  // All three are copied out before Carol starts, because entries leave the outbox once she has
  // answered them.
  const msg::GroupRelay before = waiting_relay(alice, carol, early);
  const msg::GroupRelay commit = waiting_relay(alice, carol, std::nullopt);
  const msg::GroupRelay after = waiting_relay(alice, carol, late);
  carol.start();
  carol.clear_events();
  const Instant now = net.now();
  // The newest first: it waits, unanswered, until the commit opens its epoch.
  for (int copy = 0; copy < 2; ++copy) dispatch_peer_message(*carol, now, alice.key(), after);
  // Both copies count, so duplicates are not sorted out while they are parked. That happens when
  // the commit releases them: the text then shows up once.
  EXPECT_EQ(carol->groups.parked(), 2U);
  EXPECT_THAT(carol.texts(group), IsEmpty());
  dispatch_peer_message(*carol, now, alice.key(), commit);
  EXPECT_EQ(carol->groups.parked(), 0U);
  EXPECT_THAT(carol.texts(group), ElementsAre("after the commit"));
  // Sent in the epoch before, it arrives after the commit.
  dispatch_peer_message(*carol, now, alice.key(), before);
  // The list follows the order of sending and not of arrival: the older text came in last and
  // still stands first.
  EXPECT_THAT(carol.texts(group), ElementsAre("before the commit", "after the commit"));
  EXPECT_EQ(carol.count<event::Message>(), 2U);
  ASSERT_TRUE(await_delivered(alice, early));
  ASSERT_TRUE(await_delivered(alice, late));

  // The last epoch's state outlives a restart; a commit already applied is only answered.
  carol.restart();
  carol.clear_events();
  dispatch_peer_message(*carol, net.now(), alice.key(), commit);
  dispatch_peer_message(*carol, net.now(), alice.key(), before);
  // Neither the repeated commit nor the repeated text may cause an event. Adding the two counts
  // checks both at once.
  EXPECT_EQ(carol.count<event::GroupChanged>() + carol.count<event::Message>(), 0U);
  EXPECT_EQ(carol->groups.parked(), 0U);

  // What is parked is bounded: the oldest goes.
  const ConvId unknown = test::filled<ConvId>(7);
  const auto stranger =
      GossipMessage::sign(bob->context.identity, unknown, PeerMessage{msg::GroupCommit{unknown, {}, {}}}.encode())
          .value();
  // The bound is inclusive, so one message more than the limit is handed in. It is a commit to a
  // group that Bob's fellow member does not have, and so it can only be parked.
  for (std::size_t i = 0; i <= tvq::Groups::max_parked; ++i)
    dispatch_peer_message(*carol, net.now(), bob.key(), msg::GroupRelay{GroupRelayRecord::of(stranger).encode()});
  EXPECT_EQ(carol->groups.parked(), tvq::Groups::max_parked);
}

TEST_F(Groups, AStoredNameThatIsNotTextComesBackEmpty) {
  const ConvId group = create_with_both();
  // The second name holds the byte 0xFF, which never occurs in valid UTF-8. It is written straight
  // into the store, past any check on the way in, and the restart makes the client read it from
  // there.
  for (const auto& [stored, read] : {std::pair{Bytes{'O', 'k'}, "Ok"}, std::pair{Bytes{'O', 0xFF}, ""}}) {
    bob.store.entries()["gname/" + group.hex()] = stored;
    bob.restart();
    EXPECT_EQ(bob->groups.group_name(group), read);
  }
}

TEST_F(Groups, ACopyPassedOnCountsAHopAndOneUnderAnotherIdIsDropped) {
  const ConvId group = create_with_both();
  carol.stop();
  const MessageId hello = post(alice, group, "hello");
  // Bob queues his copy for Carol only after he has the message himself. Without this wait, the
  // search of his outbox could find no relay and throw.
  ASSERT_TRUE(net.run_until([&] { return bob.texts(group).size() == 1; }, 60s));
  const auto record_for_carol = [&](const SimClient& from) {
    return GroupRelayRecord::decode(waiting_relay(from, carol, hello).record).value();
  };
  const GroupRelayRecord first = record_for_carol(alice);
  const GroupRelayRecord passed = record_for_carol(bob);
  // The author's copy has made no hop and Bob's has made one. Id and signed message are the same
  // in both, which is what lets a receiver see them as one message.
  EXPECT_EQ(first.hops, 0);
  EXPECT_EQ(passed.hops, 1);
  EXPECT_EQ(passed.id, first.id);
  EXPECT_EQ(passed.message, first.message);

  carol.start();
  GroupRelayRecord other_id = first;
  // The id no longer fits the message inside. Such a record is dropped and not parked, and it must
  // not mark the message as seen: Bob's intact copy is accepted right after it.
  ++other_id.id;
  dispatch_peer_message(*carol, net.now(), alice.key(), msg::GroupRelay{other_id.encode()});
  EXPECT_THAT(carol.texts(group), IsEmpty());
  EXPECT_EQ(carol->groups.parked(), 0U);
  dispatch_peer_message(*carol, net.now(), bob.key(), msg::GroupRelay{passed.encode()});
  EXPECT_THAT(carol.texts(group), ElementsAre("hello"));
}

TEST_F(Groups, AMemberWhoLeavesTellsTheGroupAndTheCreatorOrAnAdminTakesItOut) {
  // Each pass makes a new group. Without admins, Carol's leaf has to wait for Alice; with Bob as
  // admin he can take her out while Alice is away.
  for (const bool bob_is_admin : {false, true}) {
    SCOPED_TRACE(bob_is_admin ? "Bob is an admin" : "no admins");
    const ConvId group = create_with_both();
    if (bob_is_admin) {
      ASSERT_TRUE(alice->groups.set_policy(net.now(), group, {bob.key()}, {}));
      ASSERT_TRUE(net.run_until([&] { return bob->groups.is_policy_member(group, bob.key()); }, 60s));
    }
    // The creator is away when Carol goes.
    alice.stop();
    carol->groups.leave(net.now(), group);
    EXPECT_TRUE(carol->groups.left_groups().contains(group));
    // Leaving takes effect on Carol's side at once: no network time has passed since the call.
    EXPECT_THAT(carol->groups.member_keys(group), IsEmpty());
    const MessageId question = post(bob, group, "anyone there?");
    ASSERT_TRUE(net.run_until([&] { return bob.texts(group).size() == 2; }, 60s));
    // The notice that Carol left and Bob's own question can come in either order, so the order is
    // left open.
    EXPECT_THAT(bob.texts(group), UnorderedElementsAre(R"({"t":"left"})", "anyone there?"));
    net.run_for(30s);
    // Only the creator or an admin takes a member out.
    EXPECT_EQ(bob->groups.member_keys(group).size(), bob_is_admin ? 2U : 3U);
    // True in both passes. Even where Bob has already taken Carol out, Alice is still away and has
    // not answered.
    EXPECT_NE(bob->outbox.message_state(question), MessageState::Delivered);

    alice.start();
    // Once Carol is out, the message that waited for her waits for nobody.
    ASSERT_TRUE(net.run_until(
        [&] { return alice->groups.member_keys(group).size() == 2 && bob->groups.member_keys(group).size() == 2; },
        120s));
    EXPECT_THAT(alice->groups.member_keys(group), UnorderedElementsAre(alice.key(), bob.key()));
    EXPECT_TRUE(bob->groups.is_removed_member(group, carol.key()));
    ASSERT_TRUE(await_delivered(bob, question));
    EXPECT_THAT(alice.texts(group), UnorderedElementsAre(R"({"t":"left"})", "anyone there?"));
    const MessageId after = post(alice, group, "just us");
    ASSERT_TRUE(await_delivered(alice, after));
  }
}

TEST_F(Groups, AnAdminWhoLeavesLosesTheRightsAtTheCreatorAndIsTakenOut) {
  for (const bool admins_only : {false, true}) {
    SCOPED_TRACE(admins_only ? "only admins send" : "all send");
    const ConvId group = create_with_both();
    // Both others are made admins, so Bob leaves with rights to lose. An admin cannot simply be
    // removed, so his rights have to go first; afterwards Carol must be the only admin left in
    // both remaining copies.
    ASSERT_TRUE(alice->groups.set_policy(net.now(), group, {bob.key(), carol.key()}, {.send = admins_only}));
    ASSERT_TRUE(net.run_until([&] { return carol->groups.is_policy_member(group, bob.key()); }, 60s));
    bob->groups.leave(net.now(), group);
    ASSERT_TRUE(net.run_until(
        [&] { return alice->groups.member_keys(group).size() == 2 && carol->groups.member_keys(group).size() == 2; },
        120s));
    EXPECT_THAT(carol->groups.member_keys(group), UnorderedElementsAre(alice.key(), carol.key()));
    EXPECT_THAT(alice->groups.policy(group).admins, ElementsAre(carol.key()));
    EXPECT_THAT(carol->groups.policy(group).admins, ElementsAre(carol.key()));
    // The admin's leaving shows at the creator, whatever the rights it held.
    EXPECT_THAT(alice.texts(group), ElementsAre(R"({"t":"left"})"));
    const MessageId after = post(carol, group, "still here");
    ASSERT_TRUE(await_delivered(carol, after));
  }
}

TEST_F(Groups, OfTwoCommitsToOneEpochTheLowerLeafsHoldsAndALostRemovalIsMadeAgain) {
  const ConvId group = create_with_both();
  const auto epoch_of = [&](const SimClient& client) { return client->groups.exporter(group, bytes_of("test")); };
  const std::uint64_t start = epoch_of(alice)->epoch;
  // Cut off from each other, Alice and Bob both commit to the same epoch. If that is epoch 3, each
  // reaches an epoch 4 of its own. Alice's leaf is the lower one, so her commit stands, and Bob
  // takes his back and removes Carol again on top of it, which gives epoch 5.
  net.partition({&alice}, {&bob});
  ASSERT_TRUE(bob->groups.remove_member(net.now(), group, carol.key()));
  ASSERT_TRUE(alice->groups.refresh(net.now(), group));
  net.run_for(5s);
  net.heal();
  ASSERT_TRUE(await_agreement(group, alice, bob, 2));
  // Alice's renewal, then Bob's removal once more.
  EXPECT_EQ(epoch_of(alice)->epoch, start + 2);
  EXPECT_TRUE(carol->groups.left_groups().contains(group));
  const MessageId after = post(alice, group, "the two of us");
  ASSERT_TRUE(await_delivered(alice, after));
  EXPECT_EQ(bob.texts(group).back(), "the two of us");
}

TEST_F(Groups, AJoinerWelcomedByTheCommitThatLostIsAskedInAgain) {
  SimClient dave{net};
  befriend(bob, dave);
  const ConvId group = create_with_both();
  // Bob adds Dave on one side while Alice renews her keys on the other. Alice's commit wins after
  // the healing, and with Bob's commit goes the epoch into which Dave was welcomed.
  net.partition({&alice, &carol}, {&bob, &dave});
  ASSERT_TRUE(bob->groups.invite(net.now(), group, dave.key()));
  ASSERT_TRUE(net.run_until([&] { return dave.count<event::GroupJoined>() == 1; }, 60s));
  ASSERT_TRUE(alice->groups.refresh(net.now(), group));
  net.run_for(5s);
  net.heal();
  // Four members and a shared secret mean that Dave was added again on the winning line and did
  // not merely keep his old copy.
  ASSERT_TRUE(await_agreement(group, alice, dave, 4));
  const MessageId hello = post(alice, group, "welcome, Dave");
  ASSERT_TRUE(await_delivered(alice, hello));
  ASSERT_TRUE(net.run_until([&] { return !dave.texts(group).empty(); }, 60s));
  EXPECT_EQ(dave.texts(group).back(), "welcome, Dave");
  // Being moved from the losing line to the winning one must not be recorded as leaving.
  EXPECT_FALSE(dave->groups.left_groups().contains(group));
}

TEST_F(Groups, ACommitToTheEpochBeforeAJoinerCameInThatNobodyTookLeavesTheJoinerIn) {
  SimClient dave{net};
  befriend(bob, dave);
  const ConvId group = create_with_both();
  ASSERT_TRUE(bob->groups.invite(net.now(), group, dave.key()));
  ASSERT_TRUE(
      net.run_until([&] { return alice->groups.member_keys(group).size() == 4 && dave->groups.is_group(group); }, 60s));

  // Alice, at a lower leaf than Bob, signs a commit to the epoch before Dave's that no member could apply.
  Group earlier = Group::decode_state(alice.store.get("gbase/" + group.hex()).value()).value();
  // Built on the older state that Alice keeps in her store, so it competes with the commit by
  // which Bob added Dave.
  Commit commit = earlier.commit({}, {}, alice->context.random).value().commit;
  // One flipped bit spoils the commit's own signature, so that no member can apply it. The gossip
  // around it is signed properly below, and Dave, who was not in that earlier epoch, sees only a
  // rival from a lower leaf.
  commit.signature.bytes.back() ^= 1U;
  const PeerMessage inner{msg::GroupCommit{group, alice->context.random.draw<MessageId>(), commit.encode()}};
  const msg::GroupRelay forged{
      GroupRelayRecord::of(GossipMessage::sign(alice->context.identity, group, inner.encode()).value()).encode()};
  dispatch_peer_message(*dave, net.now(), bob.key(), forged);

  // Gives the group ample time to settle. Dave must still be in it and share Alice's secret, not
  // drop out for the sake of a commit that never took hold.
  net.run_for(300s);
  ASSERT_TRUE(dave->groups.is_group(group));
  ASSERT_TRUE(await_agreement(group, alice, dave, 4));
  const MessageId hello = post(alice, group, "still with us, Dave?");
  ASSERT_TRUE(await_delivered(alice, hello));
  ASSERT_TRUE(net.run_until([&] { return !dave.texts(group).empty(); }, 60s));
  EXPECT_EQ(dave.texts(group).back(), "still with us, Dave?");
  // The key package that Dave offered Bob in case the commit had won is kept only while Bob would have taken it.
  net.run_for(tvq::Groups::pending_add_time);
  EXPECT_FALSE(dave.store.get("gkp/" + group.hex()));
  EXPECT_EQ(dave->groups.open_offers(), 0U);
}

TEST_F(Groups, AMessageThatARemovedMemberNeverTookIsDeliveredToTheRest) {
  const ConvId group = create_with_both();
  carol.stop();
  const MessageId hello = post(alice, group, "before Carol goes");
  ASSERT_TRUE(net.run_until([&] { return bob.texts(group).size() == 1; }, 60s));
  // Bob has the message by now, so it is Carol's missing answer alone that holds the state at
  // Sent.
  EXPECT_EQ(alice->outbox.message_state(hello), MessageState::Sent);
  // Bob removes her, and Alice hears of it only afterwards.
  ASSERT_TRUE(bob->groups.remove_member(net.now(), group, carol.key()));
  // Once the removal reaches Alice, she no longer waits for Carol, and Bob's answer is enough.
  ASSERT_TRUE(await_delivered(alice, hello));
  // The commit that removes her still goes to her.
  EXPECT_THAT(alice->outbox.pending_for(carol.key()), testing::Not(IsEmpty()));
}

TEST_F(Groups, AMessageThatCouldBeQueuedForNoMemberIsNeitherKeptNorSent) {
  const ConvId group = create_with_both();
  // Makes the writes of outbox entries fail while the rest of the store still works. The message
  // must then be missing from Alice's own texts as well, and Bob must see only the later one.
  alice.store.fail_writes("outbox/");
  EXPECT_FALSE(alice->send_message(net.now(), group, bytes_of("lost")));
  alice.store.allow_writes();
  EXPECT_THAT(alice.texts(group), IsEmpty());
  const MessageId later = post(alice, group, "later");
  ASSERT_TRUE(await_delivered(alice, later));
  EXPECT_THAT(bob.texts(group), ElementsAre("later"));
}

TEST_F(Groups, ACommitThatCouldBeQueuedForNoMemberChangesNothing) {
  const ConvId group = create_with_both();
  const auto epoch = [&] { return alice->groups.exporter(group, bytes_of("test"))->epoch; };
  const std::uint64_t start = epoch();
  alice.clear_events();
  alice.store.fail_writes("outbox/");
  EXPECT_FALSE(alice->groups.refresh(net.now(), group));
  EXPECT_FALSE(alice->groups.remove_member(net.now(), group, carol.key()));
  alice.store.allow_writes();
  // A refused commit must leave no trace in memory, and the check after the restart shows the same
  // for the store. Otherwise Alice would be in an epoch that no other member can reach.
  EXPECT_EQ(epoch(), start);
  EXPECT_EQ(alice->groups.member_keys(group).size(), 3U);
  EXPECT_FALSE(alice->groups.is_removed_member(group, carol.key()));
  EXPECT_EQ(alice.count<event::GroupChanged>(), 0U);
  alice.restart();
  EXPECT_EQ(epoch(), start);

  // The group goes on from where it was.
  ASSERT_TRUE(alice->groups.remove_member(net.now(), group, carol.key()));
  ASSERT_TRUE(await_agreement(group, alice, bob, 2));
  // One step ahead of the start: the two refused commits used up no epoch.
  EXPECT_EQ(epoch(), start + 1);
  const MessageId after = post(alice, group, "the two of us");
  ASSERT_TRUE(await_delivered(alice, after));
}

TEST_F(Groups, APolicyThatCannotBeSentIsNotTaken) {
  const ConvId group = create_with_both();
  ASSERT_TRUE(alice->groups.set_policy(net.now(), group, {bob.key()}, {.send = true}));
  const GroupPolicy before = alice->groups.policy(group);
  alice.clear_events();
  alice.store.fail_writes("outbox/");
  // Differs from the policy in force in both its admins and its restrictions, so a partial change
  // would show up too.
  EXPECT_FALSE(alice->groups.set_policy(net.now(), group, {}, {.info = true}));
  alice.store.allow_writes();
  EXPECT_EQ(alice->groups.policy(group).version, before.version);
  EXPECT_EQ(alice->groups.policy(group).admin_only, before.admin_only);
  EXPECT_EQ(alice.count<event::GroupChanged>(), 0U);
  alice.restart();
  EXPECT_EQ(alice->groups.policy(group).version, before.version);
  ASSERT_TRUE(alice->groups.set_policy(net.now(), group, {}, {.info = true}));
  // The refused attempt used up no version. The first policy of a group has version 1, so the one
  // that goes out here is version 2.
  EXPECT_TRUE(net.run_until([&] { return bob->groups.policy(group).version == before.version + 1; }, 60s));
}

TEST_F(Groups, AMessageThatOnlyRemovedMembersWereToGetStaysSent) {
  const ConvId group = create_with_both();
  // With both away nobody ever takes the message, and after the removals nobody is left to wait
  // for. An empty list of recipients must not pass for Delivered, neither now nor after the
  // restart.
  bob.stop();
  carol.stop();
  const MessageId hello = post(alice, group, "before they go");
  ASSERT_TRUE(alice->groups.remove_member(net.now(), group, bob.key()));
  ASSERT_TRUE(alice->groups.remove_member(net.now(), group, carol.key()));
  net.run_for(1s);
  EXPECT_EQ(alice->outbox.message_state(hello), MessageState::Sent);
  alice.restart();
  EXPECT_EQ(alice->outbox.message_state(hello), MessageState::Sent);
}

/// A commit that a member makes with its own copy of the group, as a client that skipped the checks would.
msg::GroupRelay forged_commit(const SimClient& member, const ConvId& group, std::span<const IdentityKey> removed) {
  // Works on a copy decoded from the member's store, so the member's running client stays in its
  // epoch and takes no notice of the forgery.
  Group state = Group::decode_state(member.store.get("group/" + group.hex()).value()).value();
  std::vector<LeafIndex> leaves;
  for (const IdentityKey& key : removed) leaves.push_back(state.tree().find_member(key).value());
  const Commit commit = state.commit({}, leaves, member->context.random).value().commit;
  const PeerMessage inner{msg::GroupCommit{group, member->context.random.draw<MessageId>(), commit.encode()}};
  // Signed with the member's real identity and made from valid group state. Only the check of the
  // member's rights is left to turn it down.
  return {GroupRelayRecord::of(GossipMessage::sign(member->context.identity, group, inner.encode()).value()).encode()};
}

TEST_F(Groups, OnlyTheCreatorSetsThePolicyAndEveryMemberHoldsToIt) {
  SimClient dave{net};
  befriend(alice, dave);
  const ConvId group = create_with_both();
  ASSERT_TRUE(alice->groups.invite(net.now(), group, dave.key()));
  ASSERT_TRUE(net.run_until([&] { return bob->groups.member_keys(group).size() == 4; }, 60s));
  EXPECT_FALSE(bob->groups.set_policy(net.now(), group, {bob.key()}, {.announce = true}));
  // The second way in is shut as well: a policy encoded by hand and sent as ordinary content is
  // refused too.
  EXPECT_FALSE(bob->groups.send(net.now(), group, GroupPolicy{{bob.key()}, 9, {}}.encode()));

  carol.stop();
  ASSERT_TRUE(alice->groups.set_policy(net.now(), group, {bob.key()}, {.announce = true}));
  ASSERT_TRUE(net.run_until([&] { return bob->groups.policy(group).version == 1; }, 60s));
  EXPECT_TRUE(bob->groups.is_policy_member(group, bob.key()));
  EXPECT_FALSE(bob->groups.is_policy_member(group, carol.key()));

  // Carol has not heard of it yet: her post is answered but kept by nobody.
  carol.start();
  const MessageId unheard = post(carol, group, "may I?");
  // Delivered means that the others answered and not that they kept the text. Without an answer,
  // Carol's client would go on waiting for a message that nobody will accept.
  ASSERT_TRUE(await_delivered(carol, unheard));
  ASSERT_TRUE(net.run_until([&] { return carol->groups.policy(group).version == 1; }, 60s));
  EXPECT_THAT(alice.texts(group), IsEmpty());
  EXPECT_THAT(bob.texts(group), IsEmpty());
  EXPECT_FALSE(carol->send_message(net.now(), group, bytes_of("and now?")));

  // An announcement group still lets a member who is no admin send this kind of content, so the
  // post that was refused just before was refused for being a plain text.
  const MessageId reaction = post(carol, group, R"({"t":"feed","o":"rx"})");
  const MessageId announcement = post(bob, group, "from an admin");
  ASSERT_TRUE(await_delivered(carol, reaction));
  ASSERT_TRUE(await_delivered(bob, announcement));
  ASSERT_TRUE(net.run_until([&] { return alice.texts(group).size() == 2 && dave.texts(group).size() == 2; }, 60s));

  // Neither a member that is no admin nor an admin removes an admin, and nobody removes the creator.
  EXPECT_FALSE(carol->groups.remove_member(net.now(), group, bob.key()));
  EXPECT_FALSE(alice->groups.remove_member(net.now(), group, bob.key()));
  EXPECT_FALSE(bob->groups.remove_member(net.now(), group, alice.key()));
  EXPECT_FALSE(carol->groups.remove_member(net.now(), group, dave.key()));
  // Carol against an ordinary member, Carol against an admin, and an admin against the creator.
  // These skip the sender's own refusal checked above, so the receivers must refuse them by
  // themselves.
  for (const auto& [by, removed] : {std::pair{&carol, &dave}, {&carol, &bob}, {&bob, &alice}}) {
    const msg::GroupRelay forged = forged_commit(*by, group, std::array{removed->key()});
    for (const SimClient* member : {&alice, &bob, &dave}) dispatch_peer_message(**member, net.now(), by->key(), forged);
  }
  for (const SimClient* member : {&alice, &bob, &dave}) EXPECT_EQ((*member)->groups.member_keys(group).size(), 4U);
  // An admin removes a member.
  ASSERT_TRUE(bob->groups.remove_member(net.now(), group, carol.key()));
  ASSERT_TRUE(net.run_until([&] { return alice->groups.member_keys(group).size() == 3; }, 60s));

  // The policy stays across a restart, and reaches whoever joins.
  alice.restart();
  EXPECT_EQ(alice->groups.policy(group), bob->groups.policy(group));
  // Having been removed does not bar Carol from being invited again.
  ASSERT_TRUE(alice->groups.invite(net.now(), group, carol.key()));
  ASSERT_TRUE(
      net.run_until([&] { return carol->groups.is_group(group) && carol->groups.policy(group).version == 1; }, 60s));
}

TEST_F(Groups, OwnDevicesJoinTheirAccountsGroupsAndShareItsRights) {
  const ConvId group = create_with_both();
  SimClient laptop{net};
  const Invite link = alice->invites.create_link_invite(net.now()).value();
  ASSERT_TRUE(laptop->redemptions.redeem_device_link(net.now(), link.to_link()));
  ASSERT_TRUE(alice.await<event::LinkPending>());
  ASSERT_TRUE(alice->approve_device(net.now(), laptop.key(), true));
  // Both directions have to be known before the group can treat the laptop as Alice's: the laptop
  // takes her for its own device, and the other two can trace the laptop back to an account.
  ASSERT_TRUE(net.run_until(
      [&] {
        return laptop->account.is_own_device(alice.key()) && bob->account.account_of_device(laptop.key()) &&
               carol->account.account_of_device(laptop.key());
      },
      60s));

  // Approved after the group was made, the laptop is asked in.
  ASSERT_TRUE(
      net.run_until([&] { return laptop->groups.is_group(group) && bob->groups.member_keys(group).size() == 4; }, 60s));
  // No admins are named, so only the creator's account may post from here on. That the laptop can
  // is then due to the account it belongs to.
  ASSERT_TRUE(alice->groups.set_policy(net.now(), group, {}, {.announce = true}));
  for (const SimClient* member : {&bob, &carol, &laptop}) {
    ASSERT_TRUE(net.run_until([&] { return (*member)->groups.policy(group).version == 1; }, 60s));
  }
  // Another device of the creator's account speaks as the creator, and reaches those who do not know it through her.
  EXPECT_FALSE(carol->send_message(net.now(), group, bytes_of("not mine to say")));
  const MessageId posted = post(laptop, group, "from the laptop");
  ASSERT_TRUE(await_delivered(laptop, posted));
  for (const SimClient* member : {&bob, &carol}) {
    ASSERT_TRUE(net.run_until([&] { return member->texts(group).size() == 1; }, 60s));
    EXPECT_THAT(member->texts(group), ElementsAre("from the laptop"));
  }

  // The laptop lets go of the group while Alice stays in it: the person has not left, so nobody is told.
  laptop->groups.leave(net.now(), group);
  net.run_for(30s);
  EXPECT_FALSE(laptop->groups.is_group(group));
  // The laptop's leaf stays in the group for now, and Bob gets no notice of a departure, unlike
  // when the last device of a person leaves.
  EXPECT_EQ(bob->groups.member_keys(group).size(), 4U);
  EXPECT_THAT(bob.texts(group), ElementsAre("from the laptop"));
}

TEST_F(Groups, ARevokedDeviceSpeaksForItsAccountNoMore) {
  const ConvId group = create_with_both();
  SimClient laptop{net};
  const Invite link = alice->invites.create_link_invite(net.now()).value();
  ASSERT_TRUE(laptop->redemptions.redeem_device_link(net.now(), link.to_link()));
  ASSERT_TRUE(alice.await<event::LinkPending>());
  ASSERT_TRUE(alice->approve_device(net.now(), laptop.key(), true));
  ASSERT_TRUE(net.run_until(
      [&] { return bob->groups.member_keys(group).size() == 4 && carol->groups.member_keys(group).size() == 4; }, 60s));
  ASSERT_TRUE(alice->groups.set_policy(net.now(), group, {bob.key()}, {.announce = true}));
  for (const SimClient* member : {&bob, &carol, &laptop}) {
    ASSERT_TRUE(net.run_until([&] { return (*member)->groups.policy(group).version == 1; }, 60s));
  }
  // Holds before the revocation, so that the refusals below can be put down to the revocation
  // alone.
  ASSERT_TRUE(carol->groups.is_policy_member(group, laptop.key()));

  ASSERT_TRUE(alice->revoke_device(net.now(), laptop.key()));
  // Waits until Bob and Carol both have the device list that marks the laptop as revoked, since
  // each judges its rights by its own copy.
  ASSERT_TRUE(net.run_until(
      [&] {
        return std::ranges::all_of(std::array{&bob, &carol}, [&](const SimClient* member) {
          const DeviceList* list = (*member)->account.account_of_device(laptop.key());
          return list && list->is_revoked(laptop.key());
        });
      },
      60s));
  for (const SimClient* member : {&alice, &bob, &carol, &laptop}) {
    EXPECT_FALSE((*member)->groups.is_policy_member(group, laptop.key()));
  }

  // What it seals all the same is kept by nobody.
  Group state = Group::decode_state(laptop.store.get("group/" + group.hex()).value()).value();
  const PeerMessage inner{
      msg::GroupPayload{group, laptop->context.random.draw<MessageId>(), 1, 0,
                        state.encrypt_message(bytes_of("still speaking for Alice")).value().encode()}};
  const msg::GroupRelay post{
      GroupRelayRecord::of(GossipMessage::sign(laptop->context.identity, group, inner.encode()).value()).encode()};
  // Handed over as if Alice had relayed it, while the signature inside is the laptop's. Receivers
  // have to judge the author and not the one who passes it on.
  for (const SimClient* member : {&bob, &carol}) dispatch_peer_message(**member, net.now(), alice.key(), post);
  EXPECT_THAT(bob.texts(group), IsEmpty());
  EXPECT_THAT(carol.texts(group), IsEmpty());

  // With admins named, the creator may still take it out.
  ASSERT_TRUE(alice->groups.remove_member(net.now(), group, laptop.key()));
  EXPECT_TRUE(net.run_until([&] { return bob->groups.member_keys(group).size() == 3; }, 60s));
}

TEST_F(Groups, JoinersComeInByAGroupInviteWithOrWithoutTheLobby) {
  const ConvId group = alice->groups.create_group("Walkers").value();
  SimClient dave{net};
  SimClient erin{net};
  for (SimClient* joiner : {&dave, &erin}) {
    // Dave comes in directly, while Erin's link carries the approval flag and keeps her in the
    // lobby.
    const bool approval = joiner == &erin;
    const Invite invite =
        alice->invites.create_invite(net.now(), {InviteTarget::Group, group, {}, 0, approval}).value();
    ASSERT_TRUE((*joiner)->redemptions.redeem_invite(net.now(), invite.to_link()));
    if (approval) {
      ASSERT_TRUE(alice.await<event::JoinRequest>());
      // Leaves time in which a client that ignored the flag would have joined.
      net.run_for(5s);
      EXPECT_FALSE((*joiner)->groups.is_group(group));
      ASSERT_TRUE(alice->lobby_approve(net.now(), joiner->key()));
    }
    ASSERT_TRUE(net.run_until([&] { return (*joiner)->groups.is_group(group); }, 60s)) << approval;
  }
  // Dave joined first, so he has to take in the commit that adds Erin before her message can be
  // read.
  ASSERT_TRUE(net.run_until([&] { return dave->groups.member_keys(group).size() == 3; }, 60s));
  const MessageId hello = post(erin, group, "hello");
  ASSERT_TRUE(await_delivered(erin, hello));
  ASSERT_TRUE(net.run_until([&] { return dave.texts(group).size() == 1; }, 60s));
}

}  // namespace
}  // namespace tvq

namespace tvq {
namespace {

TEST(LargeGroup, FiftyMembersConvergeUnderLossThoughSomeAreOfflineDuringCommits) {
  sim::Network net{11};
  // A deque keeps references to its elements valid when more are added at the end. The reference
  // to Alice below relies on that; a vector would break it on growing.
  std::deque<sim::SimClient> clients;
  sim::SimClient& alice = clients.emplace_back(net);
  // Each knows only Alice.
  while (clients.size() < 50) befriend(alice, clients.emplace_back(net));
  // Set after the introductions, so that only the group's own traffic has to cope with losses.
  net.set_default_link({.loss = 0.05});

  const ConvId group = alice->groups.create_group("Fifty").value();
  for (std::size_t i = 1; i < clients.size(); ++i)
    ASSERT_TRUE(alice->groups.invite(net.now(), group, clients[i].key()));
  ASSERT_TRUE(net.run_until([&] { return alice->groups.member_keys(group).size() == 50; }, 600s));

  // Ten are away while two others are removed and the keys are renewed.
  const auto away = std::views::iota(std::size_t{1}, std::size_t{11});
  // Indexes 1 to 10 go offline. The two members to be removed, 11 and 12, are not among them, so
  // they can hear of their removal.
  for (const std::size_t i : away) clients[i].stop();
  ASSERT_TRUE(alice->groups.remove_member(net.now(), group, clients[11].key()));
  ASSERT_TRUE(alice->groups.remove_member(net.now(), group, clients[12].key()));
  ASSERT_TRUE(alice->groups.refresh(net.now(), group));
  // Lets the three commits spread while the ten are away; they have to catch up on all of them
  // after their start.
  net.run_for(20s);
  for (const std::size_t i : away) clients[i].start();

  const auto exported = [&](const sim::SimClient& client) { return client->groups.exporter(group, bytes_of("test")); };
  const auto converged = [&] {
    const auto held = exported(alice);
    for (std::size_t i = 1; i < clients.size(); ++i) {
      // The two removed members are left out, as they must not hold the new secret.
      if (i == 11 || i == 12) continue;
      const auto theirs = exported(clients[i]);
      if (!theirs || theirs->epoch != held->epoch || theirs->secret != held->secret) return false;
    }
    return true;
  };
  ASSERT_TRUE(net.run_until(converged, 900s));
  EXPECT_EQ(alice->groups.member_keys(group).size(), 48U);
  EXPECT_EQ(clients[20]->groups.member_keys(group).size(), 48U);

  // Sent by one of the ten that were away, so the message is readable only if its sender really
  // caught up with the current epoch.
  const MessageId hello = clients[5]->send_message(net.now(), group, bytes_of("hello")).value();
  ASSERT_TRUE(net.run_until(
      [&] {
        return std::ranges::all_of(std::views::iota(std::size_t{0}, clients.size()), [&](std::size_t i) {
          return i == 5 || i == 11 || i == 12 || clients[i].texts(group) == std::vector<std::string>{"hello"};
        });
      },
      600s));
  EXPECT_EQ(clients[5]->outbox.message_state(hello), MessageState::Delivered);
  EXPECT_TRUE(clients[11]->groups.left_groups().contains(group));
  // A removed member was online all along and still has nothing of what was said after its
  // removal.
  EXPECT_TRUE(clients[11].texts(group).empty());
}

}  // namespace
}  // namespace tvq
