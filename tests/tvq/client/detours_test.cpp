/*
 * Covers the ways to reach a contact other than a plain session: mail left with strangers' nodes,
 * short codes that lead to an invite, and onion packets passed on by relays. Mail sealing,
 * fragment reassembly and reply blocks are tested on bare objects with a time set by hand. The
 * other tests run whole clients in a simulated network, give them time to find each other, then
 * take a party or a path away and check that the message or invite still gets through.
 */
#include <gmock/gmock.h>

#include "support/sim_client.hpp"
#include "tvq/client/detours/mailbox_items.hpp"
#include "tvq/discovery/onion/reassembly.hpp"

namespace tvq {
namespace {

using sim::NatKind;
using sim::SimClient;

TEST(MailboxItem, ARetrySealsTheSameBytesAndAnotherTextGetsAnotherId) {
  const auto secret = test::filled<Secret<32>>(7);
  const IdentityKey a = test::filled<IdentityKey>(1);
  const IdentityKey b = test::filled<IdentityKey>(2);
  const MailboxKeys keys = mailbox_epoch_keys(secret, a, b, 2977);
  const UnixSeconds expiry{1'800'604'800};

  // Sealing uses no fresh randomness: the same keys, text and expiry give the same id and body. A
  // repeated deposit is therefore the same item and not a second one.
  const MailboxItem first = mbox::seal_item(keys, bytes_of("hello"), expiry);
  const MailboxItem retry = mbox::seal_item(keys, bytes_of("hello"), expiry);
  // One letter differs, and that alone must change the id.
  const MailboxItem other = mbox::seal_item(keys, bytes_of("hellp"), expiry);
  EXPECT_EQ(first.id, retry.id);
  EXPECT_EQ(first.body, retry.body);
  EXPECT_NE(first.id, other.id);
  EXPECT_EQ(mbox::open_item(keys, other), to_bytes(bytes_of("hellp")));

  // Nobody but the pair can open it, and a body moved under another id does not open.
  EXPECT_EQ(mbox::open_item(mailbox_epoch_keys(secret, b, a, 2977), first), std::nullopt);
  MailboxItem moved = other;
  // The id belongs to what is sealed: under the id of another item the body no longer opens,
  // although both were sealed with the same keys.
  moved.body = first.body;
  EXPECT_EQ(mbox::open_item(keys, moved), std::nullopt);
}

TEST(OnionReassembly, UnfinishedMessagesLapseAndNoLongerBlockTheirSender) {
  using onion::Fragment;
  onion::Reassembly reassembly;
  const DhPublicKey sender = test::filled<DhPublicKey>(3);
  // Three full fragments long, so that its first fragment alone can never complete it.
  const Bytes long_message(3 * Fragment::max_data, 1);
  const auto first_of = [&](std::uint8_t n) {
    const auto id = test::filled<Fragment::Id>(n);
    return OpenedEnvelope{sender, Fragment::split(id, long_message).at(0).encode(), std::nullopt};
  };
  Instant now = test::start_time;
  // Fills the sender's allowance with messages that each lack their remaining fragments.
  for (std::uint8_t n = 0; n < onion::Reassembly::max_partial_per_sender; ++n) {
    EXPECT_EQ(reassembly.add(now, first_of(n)), std::nullopt);
  }

  // The id 200 is not among those used above, so this counts as a new message. It fits in one
  // fragment and would come out at once if the sender had room left.
  const std::vector<Fragment> whole = Fragment::split(test::filled<Fragment::Id>(200), bytes_of("short"));
  ASSERT_EQ(whole.size(), 1U);
  const OpenedEnvelope single{sender, whole[0].encode(), std::nullopt};
  EXPECT_EQ(reassembly.add(now, single), std::nullopt) << "sixteen unfinished ones hold the sender back";

  // One second past the lifetime, so that all the unfinished messages have lapsed and the sender
  // has room again.
  now += onion::Reassembly::lifetime + 1s;
  const auto done = reassembly.add(now, single);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->message, to_bytes(bytes_of("short")));
  // The message is complete and gone from the reassembly, but it has to be remembered, or a
  // repeated packet would deliver it again.
  EXPECT_EQ(reassembly.add(now, single), std::nullopt) << "a message comes out once";
}

/// Contacts behind NATs, with strangers' engines for a DHT and relays. The clock starts just before a week turns.
class Detours : public testing::Test {
 protected:
  static constexpr Micros week = mbox::week;
  // Integer division gives the weeks completed since the clock's zero, and one more gives the next
  // turn. A start 10.4 weeks in yields 10 + 1 = 11, so the clock begins three minutes before week
  // 11.
  static Instant before_turn() {
    const std::int64_t weeks = to_micros(test::start_time.time_since_epoch()) / to_micros(week) + 1;
    return Instant{weeks * week - 3min};
  }

  Detours() { befriend(alice, bob); }

  // The starting time has to be set here, since the clients built below already run on this clock.
  sim::Network net{1, before_turn()};
  sim::Backbone backbone{net, 5};
  SimClient alice{net, backbone.config(), &net.add_nat(NatKind::Cone)};
  SimClient bob{net, backbone.config(), &net.add_nat(NatKind::Cone)};
};

TEST_F(Detours, MailForAnOfflineContactArrivesOnceEachAcrossTheTurnOfAWeek) {
  bob.stop();
  // Alice must have noticed that bob is gone, or she would still count on the session.
  ASSERT_TRUE(alice.await<event::Disconnected>(1, 60s));
  // Noted before the mail is sent, to prove later that the week has turned since.
  const std::uint64_t deposited_in = mbox::epoch_at(net.now());
  std::vector<MessageId> sent;
  for (const char* text : {"one", "two", "three"}) sent.push_back(alice.send(bob, text));
  // Ten seconds to leave the mail with other nodes. Alice then stops, so bob can have it from
  // nobody but them.
  net.run_for(10s);
  alice.stop();

  // The clock started three minutes before the turn, so five more minutes are sure to pass it. Bob
  // then has to look into the mailbox of the week before as well.
  net.run_for(5min);
  ASSERT_GT(mbox::epoch_at(net.now()), deposited_in);
  bob.start();
  const ConvId chat = bob.chat_with(alice);
  ASSERT_TRUE(net.run_until([&] { return bob.texts(chat).size() >= 3; }, 2min)) << bob.texts(chat).size();
  // Further time for a second copy to turn up, since the wait above ends as soon as three texts
  // are there.
  net.run_for(3min);
  EXPECT_THAT(bob.texts(chat), testing::UnorderedElementsAre("one", "two", "three"));
  EXPECT_FALSE(bob.is_online(alice)) << "it all came while the sender was away";
}

}  // namespace
}  // namespace tvq

namespace tvq {
namespace {

class ShortCode : public testing::Test {
 protected:
  // Gives the clients time to settle in the network before a test publishes or looks up a code.
  ShortCode() { net.run_for(30s); }

  // Returns the code after two more seconds, so that what it leads to has been published by the
  // time somebody asks for it. value() throws if no invite could be made.
  [[nodiscard]] std::string publish_code() {
    const Invite invite = alice->invites.create_contact_invite(net.now()).value();
    std::string code = alice->short_codes.create_code_invite(net.now(), invite);
    net.run_for(2s);
    return code;
  }

  sim::Network net;
  sim::Backbone backbone{net};
  sim::SimClient alice{net, backbone.config(), &net.add_nat(sim::NatKind::Cone)};
  sim::SimClient bob{net, backbone.config(), &net.add_nat(sim::NatKind::Cone)};
};

TEST_F(ShortCode, LeadsToItsInviterWhileAnUnknownOneFails) {
  const std::string code = publish_code();
  // Text that is not a code is refused at once with 0. A well-formed code is accepted whether or
  // not it exists, and the outcome follows as an event.
  EXPECT_EQ(bob->short_codes.resolve_short_code(net.now(), "TV-no such code"), 0);
  ASSERT_EQ(bob->short_codes.resolve_short_code(net.now(), code), 255);
  ASSERT_TRUE(bob.await<event::CodeResolved>(1, 10s));
  EXPECT_EQ(bob.all<event::CodeResolved>()[0].inviter, alice.key());
  EXPECT_EQ(bob.all<event::CodeResolved>()[0].group, std::nullopt);
  EXPECT_TRUE(sim::await_session(alice, bob, 30s));

  const Instant asked = net.now();
  // Well formed, but published by nobody. The type needs its namespace, because inside this
  // fixture the plain name means the test class.
  ASSERT_EQ(bob->short_codes.resolve_short_code(net.now(), code::format_code(test::filled<tvq::ShortCode>(9))), 255);
  ASSERT_TRUE(bob.await<event::CodeFailed>(1, 40s));
  EXPECT_EQ(bob.all<event::CodeFailed>()[0].reason, "NotFound");
  // Nothing in the network can say that a code does not exist, so the lookup must not give up
  // before its patience has run out.
  EXPECT_GE(net.now() - asked, ShortCodes::patience);
  EXPECT_EQ(bob.count<event::CodeResolved>(), 1U);
}

TEST_F(ShortCode, IsFoundAgainAfterTheEpochTurnsAndLapsesWithItsInvite) {
  const std::string code = publish_code();
  const Micros epoch = 6h;
  // The time already spent in the current epoch. If two of the six hours have passed, the wait
  // below covers the other four, then one publishing interval and a second to spare.
  const Micros into_epoch{to_micros(net.now().time_since_epoch()) % to_micros(epoch)};
  // The inviter publishes under the new name within 120 s.
  net.run_for(epoch - into_epoch + ShortCodes::publish_interval + 1s);
  ASSERT_EQ(bob->short_codes.resolve_short_code(net.now(), code), 255);
  ASSERT_TRUE(bob.await<event::CodeResolved>(1, 20s));

  // A day later the invite has run out, and its code must not keep a slot.
  net.run_for(1 * 24h);
  EXPECT_TRUE(alice->short_codes.slots().empty());
}

TEST(ShortCodeLink, CarriesOnlyTheAddressesThatAnInviteMay) {
  for (const bool protect : {false, true}) {
    SCOPED_TRACE(protect);
    sim::Network net;
    sim::Backbone backbone{net};
    ClientConfig config = backbone.config();
    config.ip_protect = protect;
    sim::SimClient alice{net, config};
    net.run_for(30s);
    const Invite invite = alice->invites.create_contact_invite(net.now()).value();
    // The code itself is not needed: the link is read from the slot that this call adds at the end
    // of the list.
    std::ignore =
        alice->short_codes.create_code_invite(net.now(), invite, InviteTarget::Group, test::filled<ConvId>(4));
    const std::string link = alice->short_codes.link_of(alice->short_codes.slots().back());

    // The group is a suffix to the link and has to come off before the rest parses as an invite.
    const SplitLink split = split_group_suffix(link);
    EXPECT_EQ(split.group, test::filled<ConvId>(4));
    const Invite published = Invite::parse_link(split.bare).value();
    EXPECT_EQ(published.inviter, alice.key());
    // Alice's own address must be there without protection and absent with it, so one comparison
    // serves both rounds.
    EXPECT_EQ(std::ranges::find(published.addresses, alice.address()) != published.addresses.end(), !protect);
    for (const SocketAddress& address : published.addresses) {
      // With protection on, private addresses may remain in the invite but public ones may not. An
      // empty list passes too.
      if (protect) EXPECT_TRUE(udp::is_private_ip(address.ip)) << address.to_string();
    }
  }
}

}  // namespace
}  // namespace tvq

namespace tvq {
namespace {

/// Two contacts whose common contacts relay onion packets.
class Onion : public testing::Test {
 protected:
  // Both relays become contacts of alice and of bob, which gives two separate paths of one relay
  // each. The final five seconds let the clients learn about the relays before a test asks for a
  // path.
  Onion() {
    for (sim::SimClient* relay : {&first, &second}) {
      (*relay)->set_power_state(true, true, false);
      befriend(alice, *relay);
      befriend(bob, *relay);
    }
    befriend(alice, bob);
    net.run_for(5s);
  }

  sim::Network net;
  sim::SimClient alice{net};
  sim::SimClient bob{net};
  sim::SimClient first{net};
  sim::SimClient second{net};
};

TEST_F(Onion, AMessageGoesOverTwoPathsAndItsReceiptComesBackByReplyBlock) {
  ASSERT_TRUE(alice->onion.has_onion_path(bob.key()));
  // The second relay is cut off, and nobody has noticed yet.
  std::size_t into_the_void = 0;
  // The tap sees each packet and returns whether it may pass. It counts what alice sends to the
  // second relay before dropping it, and drops what that relay sends as well.
  net.set_tap([&](const sim::Packet& packet) {
    into_the_void += packet.from == alice.address() && packet.to == second.address();
    return packet.to != second.address() && packet.from != second.address();
  });
  const auto data_before = alice->onion.counters().data;
  const auto replies_before = bob->onion.counters().replies;
  const MessageId id = alice.send(bob, "by onion");
  // Read before the network runs again, so these are the packets of the first attempt and not of a
  // retry.
  EXPECT_GE(alice->onion.counters().data - data_before, 2U) << "a packet for each path";
  ASSERT_TRUE(net.run_until([&] { return alice->outbox.message_state(id) == MessageState::Delivered; }, 10s));
  // Shows that alice really did send to the dead relay, so the delivery did not come from her
  // having avoided it.
  EXPECT_GT(into_the_void, 0U);
  EXPECT_THAT(bob.texts(bob.chat_with(alice)), testing::ElementsAre("by onion"));
  EXPECT_GT(bob->onion.counters().replies, replies_before) << "the receipt took a block that came with the message";
  EXPECT_GT(first->onion.counters().forwarded, 0U);
}

TEST(OnionChain, AMessageTakesTheLongestPathAndEveryRelayOnItPassesItOn) {
  // Each relay is in session only with its neighbours in the chain, so the path can only be the whole chain.
  for (const std::size_t length : {2U, 3U}) {
    SCOPED_TRACE(length);
    sim::Network net;
    SimClient alice{net};
    SimClient bob{net};
    std::vector<std::unique_ptr<SimClient>> relays;
    for (std::size_t i = 0; i < length; ++i) {
      relays.push_back(std::make_unique<SimClient>(net));
      (*relays.back())->set_power_state(true, true, false);
      // Links each relay to the one before it. For a length of three the chain is alice, relay 0,
      // relay 1, relay 2, bob, and no relay in it can be skipped.
      if (i > 0) befriend(*relays[i - 1], *relays[i]);
    }
    befriend(alice, *relays.front());
    befriend(bob, *relays.back());
    befriend(alice, bob);
    ASSERT_TRUE(net.run_until([&] { return alice->onion.has_onion_path(bob.key()); }, 60s));
    net.run_for(30s);

    std::vector<std::uint64_t> before;
    // The relays may have passed packets on while the network settled, so the check at the end
    // compares with these counts.
    for (const auto& relay : relays) before.push_back((*relay)->onion.counters().forwarded);
    const MessageId id = alice.send(bob, "the long way");
    // The path has as many hops as there are relays; the two ends are not counted.
    EXPECT_EQ(alice->onion.counters().hops, length);
    ASSERT_TRUE(net.run_until([&] { return alice->outbox.message_state(id) == MessageState::Delivered; }, 30s));
    EXPECT_THAT(bob.texts(bob.chat_with(alice)), testing::ElementsAre("the long way"));
    // Arrival alone would not prove the route, since alice and bob are contacts too. Each relay
    // must have passed something on.
    for (std::size_t i = 0; i < length; ++i) EXPECT_GT((*relays[i])->onion.counters().forwarded, before[i]) << i;
  }
}

}  // namespace
}  // namespace tvq

namespace tvq {
namespace {

/// A sender, a relay and a recipient, with the packets carried by hand.
struct OnionTrio {
  // Does by hand what clients do over the network. Relaying is switched on before the relay's
  // descriptors are given out, and alice and bob have the relay as their one peer, which leaves a
  // single path between them.
  OnionTrio() {
    relay.set_relaying(true);
    alice.set_peers({key(relay_key)});
    bob.set_peers({key(relay_key)});
    relay.set_peers({key(alice_key), key(bob_key)});
    for (OnionNode* node : {&alice, &bob}) node->learn(key(relay_key), relay.relay_descriptors());
    alice.learn(key(bob_key), bob.relay_descriptors());
    bob.learn(key(alice_key), alice.relay_descriptors());
  }

  static IdentityKey key(const crypto::SigningKey& signing) { return signing.public_key(); }

  /// Through the relay to the next node.
  OnionDatagram relayed(const OnionDatagram& datagram) {
    // A relay is not the recipient, so handling the packet yields no message. The packet for the
    // next node waits in the mix queue instead, and here it is due at the same instant.
    EXPECT_EQ(relay.handle_packet(test::start_time, datagram.packet), std::nullopt);
    std::vector<OnionDatagram> out = relay.mix_queue().take_due(test::start_time);
    EXPECT_EQ(out.size(), 1U);
    return out.at(0);
  }

  // The random source and the keys are declared before the nodes, because the nodes are built from
  // them.
  test::SeededRandom random;
  crypto::SigningKey alice_key = crypto::SigningKey::from_seed(test::filled<Secret<32>>(1));
  crypto::SigningKey relay_key = crypto::SigningKey::from_seed(test::filled<Secret<32>>(2));
  crypto::SigningKey bob_key = crypto::SigningKey::from_seed(test::filled<Secret<32>>(3));
  OnionNode alice{alice_key, OnionMode::Balanced, test::start_time, random};
  OnionNode relay{relay_key, OnionMode::Balanced, test::start_time, random};
  OnionNode bob{bob_key, OnionMode::Balanced, test::start_time, random};
};

TEST(OnionReplyBlock, CarriesOneAnswerThatFits) {
  OnionTrio trio;
  // The packet carries the question and also a block with which bob can answer.
  const std::vector<OnionDatagram> sent = trio.alice.build_packet(OnionTrio::key(trio.bob_key), bytes_of("question"));
  ASSERT_EQ(sent.size(), 1U) << "one path through one relay";
  const auto received = trio.bob.handle_packet(test::start_time, trio.relayed(sent[0]).packet);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->contact, OnionTrio::key(trio.alice_key));

  const IdentityKey alice = OnionTrio::key(trio.alice_key);
  // A refusal for length must not use up the block: the next answer, of exactly the greatest
  // length, still needs it.
  EXPECT_EQ(trio.bob.reply_via_surb(alice, Bytes(OnionNode::max_reply + 1, 5)), std::nullopt) << "too long";
  const auto reply = trio.bob.reply_via_surb(alice, Bytes(OnionNode::max_reply, 6));
  ASSERT_TRUE(reply);
  EXPECT_EQ(trio.bob.reply_via_surb(alice, bytes_of("again")), std::nullopt) << "the block is spent";

  const OnionDatagram back = trio.relayed(*reply);
  const auto answer = trio.alice.handle_packet(test::start_time, back.packet);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->contact, OnionTrio::key(trio.bob_key));
  EXPECT_EQ(answer->message, Bytes(OnionNode::max_reply, 6));
  // The same packet once more. Alice has to forget the block after its first answer, or a copy
  // would be taken for a second one.
  EXPECT_EQ(trio.alice.handle_packet(test::start_time, back.packet), std::nullopt) << "a block answers once";
  EXPECT_EQ(trio.alice.counters().data, 1U);
  // Bob tried three answers, and the two refused ones are not counted.
  EXPECT_EQ(trio.bob.counters().replies, 1U);
}

}  // namespace
}  // namespace tvq
