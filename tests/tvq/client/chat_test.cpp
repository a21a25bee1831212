/*
 * Puts two befriended clients on one simulated network and checks what each of them stores,
 * reports as events and shows as texts. A test acts on one client, lets virtual time run until a
 * condition holds or a limit is up, and then reads the other. Restarting a client in between
 * separates what was written to its store from what lived in memory. Where the usual calls would
 * not produce the wanted input, a test hands a protocol message straight to the dispatcher, the
 * delivery layer or a stream.
 */
#include <gmock/gmock.h>

#include "support/sim_client.hpp"
#include "tvq/client/dispatch.hpp"

namespace tvq {
namespace {

using sim::SimClient;
using testing::ElementsAre;
using testing::IsEmpty;

class Chat : public testing::Test {
 protected:
  Chat() {
    // Becoming contacts raises events of its own, such as a connection. They are dropped
    // afterwards, so that counts in the tests start at zero; the blocked contact test, for one,
    // expects no Connected event at all.
    befriend(alice, bob);
    alice.clear_events();
    bob.clear_events();
  }

  // Looks at alice's outbox, so the id must be that of a message she sent. The state has to match
  // exactly: waiting for Delivered fails if the message is already Read. The limit is virtual
  // time, and false means it ran out.
  [[nodiscard]] bool await_state(const MessageId& id, MessageState state, Micros limit = 60s) {
    return net.run_until([&] { return alice->outbox.message_state(id) == state; }, limit);
  }

  // Searches the values of the whole store whatever their keys, so a copy left in the outbox is
  // found as well as one in the log.
  [[nodiscard]] static bool stores(const SimClient& client, std::string_view text) {
    return std::ranges::any_of(client.store.entries(),
                               [&](const auto& entry) { return text_of(entry.second).contains(text); });
  }

  // The order of these members matters: the clients are built on the network and destroyed before
  // it, and the conversation id is computed from both clients.
  sim::Network net;
  SimClient alice{net};
  SimClient bob{net};
  const ConvId chat = alice.chat_with(bob);
};

TEST_F(Chat, AMessageIsDeliveredThenRead) {
  const MessageId id = alice.send(bob, "hello");
  EXPECT_EQ(alice->outbox.message_state(id), MessageState::Sent);
  // Alice learns of the delivery from bob, so both the message and his receipt have to cross
  // within 100 ms.
  ASSERT_TRUE(await_state(id, MessageState::Delivered, 100ms));

  const event::Message received = bob.all<event::Message>().at(0);
  EXPECT_EQ(std::tie(received.conv, received.from, received.id), std::tie(chat, alice.key(), id));
  EXPECT_EQ(text_of(received.body), "hello");
  EXPECT_EQ(bob->conversations.unread_count(chat), 1U);
  EXPECT_EQ(alice->conversations.unread_count(chat), 0U);

  bob->conversations.mark_read(net.now(), chat, id);
  ASSERT_TRUE(await_state(id, MessageState::Read));
  // A receipt that comes late must not take the message back from Read to Delivered. The count
  // stays at two status events, one for Delivered and one for Read.
  dispatch_peer_message(*alice, net.now(), bob.key(), msg::Delivered{id});
  EXPECT_EQ(alice.count<event::Status>(), 2U);

  alice.restart();
  bob.restart();
  EXPECT_EQ(alice->outbox.message_state(id), MessageState::Read);
  EXPECT_EQ(bob->conversations.unread_count(chat), 0U);
}

TEST_F(Chat, MessagesTravelUnderTheRatchet) {
  const std::string ratchet = "rat/" + alice.key().hex();
  // Bob's ratchet record for alice has to exist already, or value() throws. Opening a message
  // moves the ratchet on, so an unchanged record would mean that the text came some other way.
  const Bytes before = bob.store.get(ratchet).value();
  ASSERT_TRUE(await_state(alice.send(bob, "hello"), MessageState::Delivered));
  EXPECT_NE(bob.store.get(ratchet), before);
}

TEST_F(Chat, HellosRepeatedWithinASessionDrawOneStart) {
  // The side with the lower key is the one that answers hellos here, and keys decide which client
  // that is.
  SimClient& starter = alice.key() < bob.key() ? alice : bob;
  SimClient& other = &starter == &alice ? bob : alice;
  const Connection& session = *starter->sessions.peer_connection(other.key());
  // The network does not run during the loop, so nothing is acknowledged and the backlog can only
  // grow. With 2000 hellos and a limit of 4,000, an answer of even two bytes to each would fail
  // the test.
  const std::uint64_t before = session.unacked(stream::messages);
  for (int i = 0; i < 2000; ++i) {
    dispatch_peer_message(*starter, net.now(), other.key(), msg::RatchetHello{RatchetSessionId{}});
  }
  EXPECT_LT(session.unacked(stream::messages) - before, 4'000U);
  ASSERT_TRUE(await_state(alice.send(bob, "still under the ratchet"), MessageState::Delivered));
  EXPECT_EQ(alice->delivery.ratchet_id(bob.key()), bob->delivery.ratchet_id(alice.key()));
}

// As when a session dies under a burst of retries: each side has sealed more than the other may skip, and lost it all.
TEST_F(Chat, RatchetsThatRanTooFarAheadOfEachOtherStartAgain) {
  const RatchetSessionId stalled = alice->delivery.ratchet_id(bob.key());
  // A zero id here would let the later check for a new ratchet pass although none had been
  // replaced.
  ASSERT_FALSE(stalled.is_zero());
  // The sealed messages are thrown away, which puts each side 1100 numbers ahead of what the other
  // has seen. The client is stopped first, so that on its next start it loads the advanced ratchet
  // from the store.
  for (SimClient* side : {&alice, &bob}) {
    side->stop();
    RatchetStore ratchets = RatchetStore::load(side->store, side->key(), net.new_random());
    const IdentityKey& peer = (side == &alice ? bob : alice).key();
    for (int i = 0; i < 1100; ++i) ASSERT_TRUE(ratchets.encrypt(peer, {}));
    side->start();
  }

  const MessageId from_alice = alice.send(bob, "still there?");
  const MessageId from_bob = bob.send(alice, "yes");
  ASSERT_TRUE(net.run_until(
      [&] {
        return alice->outbox.message_state(from_alice) == MessageState::Delivered &&
               bob->outbox.message_state(from_bob) == MessageState::Delivered;
      },
      60s));
  EXPECT_NE(alice->delivery.ratchet_id(bob.key()), stalled);
  // A new ratchet on one side is not enough: both must have settled on the same one, even though
  // both had reason to start again.
  EXPECT_EQ(alice->delivery.ratchet_id(bob.key()), bob->delivery.ratchet_id(alice.key()));
  EXPECT_THAT(bob.texts(chat), testing::UnorderedElementsAre("still there?", "yes"));
}

// A peer that keeps coming back for a moment, as one killed over and over: each new session must not spend an attempt
// and a ratchet message number on every pending entry at once, nor bury the ratchet's own messages under them.
TEST_F(Chat, ABacklogTakesOnlyWhatTheSessionCarriesAndSurvivesSessionsThatComeAndGo) {
  // The delay keeps the backlog in flight long enough to be looked at just after the session
  // appears.
  net.set_default_link({.delay = 40ms});
  bob.stop();
  std::vector<std::string> sent;
  std::vector<MessageId> ids;
  // emplace_back returns the string it has just added, so the list holds exactly what was sent, in
  // the order of sending.
  for (int i = 0; i < 400; ++i) ids.push_back(alice.send(bob, sent.emplace_back("backlog " + std::to_string(i))));

  bob.start();
  ASSERT_TRUE(net.run_until([&] { return alice->sessions.has_connection(bob.key()); }, 10s));
  const Connection* connection = std::as_const(alice->sessions).peer_connection(bob.key());
  ASSERT_NE(connection, nullptr);
  // What is in flight may exceed the congestion window by a little, but not by the whole backlog.
  EXPECT_LT(connection->unacked(stream::messages), connection->congestion_window() + 4096);
  // More than 300 of the 400 messages must still be waiting at this point; an entry stays pending
  // until it is delivered.
  EXPECT_THAT(alice->outbox.pending_for(bob.key()), testing::SizeIs(testing::Gt(300U)));

  // Sixty sessions of about 300 ms each, 18 s in all. If each of them cost every pending message
  // an attempt, messages would run out of attempts and fail the state check at the end.
  for (int i = 0; i < 60; ++i) {
    bob.restart();
    net.run_for(300ms);
  }
  ASSERT_TRUE(net.run_until([&] { return alice->outbox.pending_for(bob.key()).empty(); }, 10min));
  // Comparing the full lists finds a lost, a doubled and a misplaced message alike.
  EXPECT_EQ(bob.texts(chat), sent);
  for (const MessageId& id : ids) ASSERT_EQ(alice->outbox.message_state(id), MessageState::Delivered);
}

TEST_F(Chat, EveryAcceptedMessageArrivesOnceAndInOrderThroughLossAndCrashes) {
  net.set_default_link({.loss = 0.1, .duplication = 0.05, .reordering = 0.2});
  RandomSource& random = net.new_random();
  std::vector<std::string> sent;
  for (int i = 0; i < 60; ++i) {
    alice.send(bob, sent.emplace_back(std::to_string(i)));
    net.run_for(from_millis(random.below(400)));
    // One step in five restarts a client, either one with equal chance, which makes about 12
    // restarts over the 60 messages.
    if (random.below(5) == 0) (random.below(2) == 0 ? alice : bob).restart();
  }
  ASSERT_TRUE(net.run_until([&] { return alice->outbox.pending_for(bob.key()).empty(); }, 5min));
  EXPECT_EQ(bob.texts(chat), sent);
  // The texts alone would not show a message that was stored once but announced twice, so the
  // events are counted too.
  EXPECT_EQ(bob.count<event::Message>(), sent.size());
}

TEST_F(Chat, AMessageThatCannotBeStoredIsRetriedUntilItFails) {
  // Bob still receives, but his log refuses the message. He must not acknowledge what he could not
  // keep, so alice goes on retrying.
  bob.store.fail_writes("log/");
  const MessageId id = alice.send(bob, "never stored");
  net.run_for(3h + 30min);
  // Still Sent after three and a half hours and Failed within the next ten minutes: this pins the
  // end of the retries from both sides.
  EXPECT_EQ(alice->outbox.message_state(id), MessageState::Sent);
  ASSERT_TRUE(await_state(id, MessageState::Failed, 10min));
  EXPECT_THAT(bob.all<event::Message>(), IsEmpty());

  // Failed is final. Neither a late receipt nor a restart may turn the message into a delivered
  // one.
  dispatch_peer_message(*alice, net.now(), bob.key(), msg::Delivered{id});
  alice.restart();
  EXPECT_EQ(alice->outbox.message_state(id), MessageState::Failed);
  alice->conversations.forget_message(chat, id);
  EXPECT_FALSE(stores(alice, "never stored"));
}

TEST_F(Chat, AMessageForSomebodyAwayWaitsWithoutCostingAttemptsOrWakeUps) {
  bob.stop();
  const MessageId id = alice.send(bob, "later");
  ASSERT_TRUE(alice.await<event::Disconnected>(1, 15s));
  // The simulator throws at an endpoint that spins.
  net.run_for(5h);
  // With no session there is nothing to time, so the outbox asks for no wake-up. It is the new
  // session that sets the message going, hence the limit of one second below.
  EXPECT_EQ(alice->outbox.next_deadline(), std::nullopt);
  bob.start();
  EXPECT_TRUE(await_state(id, MessageState::Delivered, 1s));
}

TEST_F(Chat, WhatCannotBeKeptIsNotReportedAsSent) {
  const Bytes longest(Conversations::max_body, 'x');
  EXPECT_FALSE(alice->send_message(net.now(), chat, concat(longest, "x")));
  EXPECT_FALSE(alice->send_message(net.now(), ConvId{}, bytes_of("nobody")));
  // A message needs both its log record and its outbox record. Whichever write fails, the call
  // must return nothing, and no half of the message may stay behind.
  for (const char* prefix : {"log/", "outbox/"}) {
    alice.store.fail_writes(prefix);
    EXPECT_FALSE(alice->send_message(net.now(), chat, bytes_of("lost"))) << prefix;
  }
  alice.store.allow_writes();
  EXPECT_FALSE(stores(alice, "lost"));

  // A body of exactly max_body bytes is accepted; the one refused above was a single byte longer.
  ASSERT_TRUE(await_state(alice->send_message(net.now(), chat, longest).value(), MessageState::Delivered));
  alice.restart();
  EXPECT_THAT(alice.texts(chat), ElementsAre(text_of(longest)));
  EXPECT_THAT(bob.texts(chat), ElementsAre(text_of(longest)));
}

TEST_F(Chat, AForgottenMessageLeavesNoTraceButStillGoesOut) {
  bob.stop();
  const MessageId id = alice.send(bob, "regretted");
  EXPECT_TRUE(alice->conversations.forget_message(chat, id));
  // The second call finds nothing left to forget and says so.
  EXPECT_FALSE(alice->conversations.forget_message(chat, id));
  alice.restart();
  bob.start();
  ASSERT_TRUE(await_state(id, MessageState::Delivered));
  EXPECT_THAT(alice.texts(chat), IsEmpty());
  // Checked after the delivery, because until then the text is still needed for sending, even
  // though the conversation no longer shows it.
  EXPECT_FALSE(stores(alice, "regretted"));

  EXPECT_TRUE(bob->conversations.forget_message(chat, id));
  bob.restart();
  EXPECT_THAT(bob.texts(chat), IsEmpty());
  EXPECT_FALSE(stores(bob, "regretted"));
}

TEST_F(Chat, AForgottenNoteTakesItsStateAlong) {
  const ConvId saved = alice->account.saved_conversation_id().value();
  // Counts the stored message states by their key prefix, to show that forgetting a note also
  // removes the small record beside it.
  const auto states = [&] {
    return std::ranges::count_if(alice.store.entries(),
                                 [](const auto& entry) { return entry.first.starts_with("ostate/"); });
  };
  const MessageId kept = alice->send_message(net.now(), saved, bytes_of("kept")).value();
  const MessageId note = alice->send_message(net.now(), saved, bytes_of("note")).value();
  ASSERT_EQ(states(), 2);
  EXPECT_TRUE(alice->conversations.forget_message(saved, note));
  EXPECT_EQ(states(), 1);
  alice.restart();
  EXPECT_EQ(alice->outbox.message_state(note), std::nullopt);
  EXPECT_EQ(alice->outbox.message_state(kept), MessageState::Sent);
}

TEST_F(Chat, AContactCannotWriteIntoOtherConversations) {
  const auto stranger = test::filled<IdentityKey>(7);
  const auto group = test::filled<ConvId>(8);
  // Alice is a member of this group, and even so a chat message that she sends to bob as a peer
  // must not land in it.
  bob->conversations.set_group_members(group, {alice.key(), bob.key()});
  for (const ConvId& conv : {bob->conversations.open_direct(bob.key(), stranger), group, ConvId{}}) {
    alice->delivery.send_to_peer(bob.key(), msg::Chat{conv, {}, 1, 0, {alice.key(), bob.key()}, to_bytes("x")});
  }
  // The right conversation this time, but a clock value one above the allowed maximum, so it is
  // refused as well.
  alice->delivery.send_to_peer(bob.key(), msg::Chat{chat, {}, Conversation::max_lamport + 1, 0, {}, to_bytes("x")});
  alice->delivery.send_to_peer(bob.key(), msg::FileOffer{.conv = direct_conversation_id(bob.key(), stranger)});
  // The one offer that counts. It shows that offers do get through, and that the offer before it
  // was refused for its conversation.
  alice->delivery.send_to_peer(bob.key(), msg::FileOffer{.conv = chat});
  // A typing notice is the conversation id followed by one byte for the state; this one names a
  // conversation that alice has no part in.
  alice->sessions.send_datagram(bob.key(), channel::typing, concat(direct_conversation_id(bob.key(), stranger), "\1"));
  net.run_for(1s);
  EXPECT_EQ(bob.count<event::Message>() + bob.count<event::Typing>(), 0U);
  EXPECT_EQ(bob.count<event::FileOffered>(), 1U);
}

TEST_F(Chat, PagesDoNotRepeatTheirAnchor) {
  for (const char* text : {"1", "2", "3", "4", "5"}) alice.send(bob, text);
  const auto newest = alice->conversations.conversation_page(chat, std::nullopt, 2);
  // Pages run from old to new. The newest two are 4 and 5; asking for up to ten before 4 gives 1,
  // 2 and 3, without 4 itself.
  const auto older = alice->conversations.conversation_page(chat, newest.front(), 10);
  EXPECT_EQ(text_of(newest.front().body), "4");
  ASSERT_EQ(older.size(), 3U);
  EXPECT_EQ(text_of(older.back().body), "3");
}

TEST_F(Chat, NotesToSelfAreSentAtOnce) {
  const ConvId saved = alice->account.saved_conversation_id().value();
  const MessageId id = alice->send_message(net.now(), saved, bytes_of("note")).value();
  // The network has not run since the call, so state and text must both have been written by the
  // call itself.
  alice.restart();
  EXPECT_EQ(alice->outbox.message_state(id), MessageState::Sent);
  EXPECT_THAT(alice.texts(saved), ElementsAre("note"));
}

TEST_F(Chat, TypingIsNotRepeatedWithinThreeSeconds) {
  using enum TypingState;
  // All six calls fall on the same instant. The second Typing is swallowed as a repeat, a change
  // of state goes out at once, Off may be repeated, and Typing after Off counts as new. That
  // leaves five notices.
  for (const TypingState state : {Typing, Typing, Recording, Off, Off, Typing}) {
    alice->conversations.send_typing(net.now(), chat, state);
  }
  net.run_for(3s);
  // After three full seconds the same state may be sent again, which adds the sixth notice.
  EXPECT_EQ(alice->conversations.send_typing(net.now(), chat, Typing), 1U);
  net.run_for(1s);
  std::vector<TypingState> seen;
  for (const event::Typing& typing : bob.all<event::Typing>()) seen.push_back(typing.state);
  EXPECT_THAT(seen, ElementsAre(Typing, Recording, Off, Off, Typing, Typing));
}

TEST_F(Chat, ANameIsClippedAndReportedWhenItChanges) {
  std::string name;
  // Each of these characters takes four bytes in UTF-8, so the name is 256 bytes long. A cut in
  // the wrong place would lose a character or split one.
  for (int i = 0; i < 64; ++i) name += "😀";
  alice->set_profile_name(name + "and more");
  // Once clipped, the first name equals this one. Nothing changes, and bob gets a single event.
  alice->set_profile_name(name);
  net.run_for(1s);
  ASSERT_EQ(bob.count<event::Profile>(), 1U);
  bob.restart();
  EXPECT_EQ(bob->contacts.name(alice.key()), name);

  alice.store.fail_writes();
  // The old name has to stay in memory when the new one cannot be saved.
  EXPECT_FALSE(alice->set_profile_name("unsaved"));
  alice.store.allow_writes();
  EXPECT_EQ(alice->account.profile_name(), name);
}

TEST_F(Chat, StreamsDoNotDisturbEachOther) {
  const Bytes packet(50'000, 6);
  // Confirming a verification is refused for a contact who is not verified, so this has to come
  // first.
  ASSERT_TRUE(alice->contacts.set_verified(bob.key(), true));
  ASSERT_TRUE(alice->sessions.send_app_packet(bob.key(), packet, true));
  alice.send(bob, std::string(50'000, 'x'));
  // A small notice queued behind two loads of 50,000 bytes. All three have to arrive within 900
  // ms.
  ASSERT_TRUE(alice->confirm_verification(bob.key()));
  net.run_for(900ms);
  EXPECT_EQ(bob.all<event::Meet>().at(0).data, packet);
  EXPECT_EQ(bob.count<event::Message>(), 1U);
  EXPECT_EQ(bob.count<event::VerifyAttested>(), 1U);
}

TEST_F(Chat, AnUnreliablePacketTakesTheStreamOnlyWhenItIsTooLong) {
  alice->sessions.send_app_packet(bob.key(), Bytes(1174), false);
  // One byte more than the packet before. It no longer fits a datagram, so it goes by the stream
  // and arrives marked reliable, although false was asked for.
  alice->sessions.send_app_packet(bob.key(), Bytes(1175), false);
  ASSERT_TRUE(bob.await<event::Meet>(2));
  for (const event::Meet& meet : bob.all<event::Meet>()) EXPECT_EQ(meet.reliable, meet.data.size() == 1175);
}

TEST_F(Chat, BrokenFramingEndsTheSession) {
  // These bytes go into the stream without passing through the code that frames messages. Once the
  // framing is broken, the reader cannot tell where the next message starts.
  alice->sessions.peer_connection(bob.key())->queue_stream_data(stream::messages, test::unhex("00100001"));
  EXPECT_TRUE(alice.await<event::Disconnected>(1, 1s));
}

TEST_F(Chat, VerificationNeedsTheRightCodeAndEndsWithAKeyChange) {
  const std::string code = bob->contacts.safety_number(alice.key());
  EXPECT_EQ(alice->contacts.safety_number(bob.key()), code);
  EXPECT_FALSE(alice->contacts.set_verified(bob.key(), true, "00000"));
  // A wrong code leaves the contact unverified, so there is nothing to confirm yet.
  EXPECT_FALSE(alice->confirm_verification(bob.key()));
  EXPECT_TRUE(alice->contacts.set_verified(bob.key(), true, code));

  // The notice waits for the next session.
  bob.stop();
  alice.restart();
  EXPECT_TRUE(alice->confirm_verification(bob.key()));
  bob.start();
  ASSERT_TRUE(bob.await<event::VerifyAttested>());
  // Bob enters no code himself: accepting alice's notice is enough to mark her as verified on his
  // side.
  EXPECT_TRUE(bob->contacts.accept_attestation(alice.key()));
  EXPECT_TRUE(bob->contacts.is_verified(alice.key()));

  alice->contacts.on_key_change(bob.key());
  EXPECT_TRUE(alice.all<event::KeyChanged>().at(0).was_verified);
  // After a key change the code that was right before is refused, and messages are held back until
  // the change is acknowledged.
  EXPECT_FALSE(alice->contacts.set_verified(bob.key(), true, code));
  EXPECT_FALSE(alice->send_message(net.now(), chat, bytes_of("held")));
  alice->contacts.ack_key_change(bob.key());
  EXPECT_TRUE(alice->send_message(net.now(), chat, bytes_of("free")));
}

TEST_F(Chat, ABlockedContactGetsNoSessionUntilUnblocked) {
  bob->set_blocked(net.now(), alice.key(), true);
  const MessageId id = alice.send(bob, "let me in");
  net.run_for(1min);
  // The block has to be read back from the store, or alice would get her session after the
  // restart.
  bob.restart();
  net.run_for(1min);
  EXPECT_EQ(alice.count<event::Connected>() + bob.count<event::Connected>() + bob.count<event::Message>(), 0U);

  bob->set_blocked(net.now(), alice.key(), false);
  EXPECT_TRUE(await_state(id, MessageState::Delivered));
}

TEST_F(Chat, ADeletedContactStaysAwayUntilInvitedAgain) {
  ASSERT_TRUE(bob->delete_contact(alice.key()));
  EXPECT_FALSE(bob->delete_contact(alice.key()));
  EXPECT_EQ(bob.count<event::Disconnected>(), 1U);
  net.run_for(2min);
  EXPECT_EQ(alice.count<event::Connected>() + bob.count<event::Connected>(), 0U);
  // What is left is the account's own invite.
  EXPECT_EQ(bob->context.node.psks().size(), 1U);
  EXPECT_EQ(bob->rendezvous.entries().size(), 1U);

  // Alice still holds the old secret and ratchet.
  const MessageId id = alice.send(bob, "again");
  // The message above was sent while bob no longer knew alice. The new invitation has to replace
  // the old secret and ratchet on her side and still deliver that message.
  befriend(alice, bob);
  EXPECT_EQ(alice.count<event::ContactAgain>(), 1U);
  ASSERT_TRUE(await_state(id, MessageState::Delivered));
  // Both sides must have stored what the second invitation gave them; falling back to the old
  // secret would fail here.
  alice.restart();
  bob.restart();
  EXPECT_TRUE(await_state(alice.send(bob, "and after a restart"), MessageState::Delivered));
}

TEST_F(Chat, ARevokedContactIsCutOffForGood) {
  bob->revoke_contact_key(alice.key());
  EXPECT_EQ(bob.count<event::DeviceRevoked>(), 1U);
  // The revocation has to survive a restart, and no session may form afterwards.
  bob.restart();
  EXPECT_FALSE(await_session(alice, bob));
}

}  // namespace
}  // namespace tvq
