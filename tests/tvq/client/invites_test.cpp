/*
 * Runs invite links end to end between simulated clients on one simulated network, from issuing a
 * link through redeeming it to the contact, lobby entry, guest session or refusal that follows.
 * Redeeming only starts the work: the outcome arrives while the network runs, so the tests advance
 * simulated time before they look. Results are read from the events each client has recorded and
 * from its contacts, sessions and store. Events pile up over a test unless cleared, so later
 * expectations count earlier outcomes too. Restarts in mid-test check which state comes back from
 * the store.
 */
#include <gmock/gmock.h>

#include "support/sim_client.hpp"

namespace tvq {
namespace {

using sim::SimClient;
using testing::ElementsAre;
using testing::IsEmpty;

// Gives every reason recorded so far, oldest first, not just the latest. A second refusal
// therefore shows as two entries, as in "used_up", "used_up". A redemption that brings no
// InviteStatus adds nothing.
std::vector<std::string_view> answers(const SimClient& redeemer) {
  std::vector<std::string_view> words;
  for (const event::InviteStatus& status : redeemer.all<event::InviteStatus>()) words.push_back(status.reason);
  return words;
}

class Inviting : public testing::Test {
 protected:
  // The assertion covers only the local start of the redemption; the inviter's answer comes during
  // the 3 s run. Each call moves the clock on by that much. A failed ASSERT_TRUE leaves this
  // helper but not the test that called it.
  void redeem(SimClient& redeemer, const std::string& link) {
    ASSERT_TRUE(redeemer->redemptions.redeem_invite(net.now(), link));
    net.run_for(3s);
  }

  // With max_uses at 0 several joiners can use the same link, which the lobby tests rely on; 1
  // makes it good for a single joiner.
  Invite channel_invite(std::uint32_t max_uses, bool approval) {
    return host->invites.create_invite(net.now(), {InviteTarget::Channel, target, {}, max_uses, approval}).value();
  }

  // Must stay declared before the clients: members are built in order of declaration and destroyed
  // in reverse, and each client is constructed from the network.
  sim::Network net;
  SimClient host{net};
  SimClient bob{net};
  SimClient carol{net};
  const ConvId target = test::filled<ConvId>(5);
};

TEST_F(Inviting, ALinkMakesContactsAndARequestAtTheInviter) {
  ASSERT_TRUE(bob->redemptions.redeem_invite(net.now(), host.invite()));
  ASSERT_TRUE(bob.await<event::Contact>(1, 50ms));
  // A full minute leaves room for a second connection or a late failure to show up in the counts
  // below.
  net.run_for(1min);
  EXPECT_EQ(host.all<event::Contact>().at(0).identity, bob.key());
  EXPECT_EQ(bob.all<event::ConnectProgress>().back().stage, "connected");
  EXPECT_EQ(bob.count<event::Connected>(), 1U);
  EXPECT_EQ(bob.count<event::ConnectFailed>() + bob.count<event::InviteRefused>(), 0U);

  EXPECT_FALSE(bob->contacts.has_request(host.key()));
  // Until the host clears the request it cannot write to bob, though the two are already
  // connected. Bob's side holds no request, since redeeming the link was his own decision.
  EXPECT_FALSE(host->send_message(net.now(), host.chat_with(bob), bytes_of("not yet")));
  host->clear_request(bob.key());
  host.send(bob, "welcome");
  EXPECT_TRUE(bob.await<event::Message>());
}

TEST_F(Inviting, StrangersWithoutAnInviteReachTheHostOnlyOnceAWhile) {
  RandomSource& random = net.new_random();
  const auto knock = [&](int times) {
    for (int i = 0; i < times; ++i) {
      // Each handshake draws a new random PskId, so none matches an invite the host has issued and
      // the reason is "unknown".
      carol->context.node.start_handshake(net.now(), PacketPath::direct(host.address()), random.draw<PskId>(),
                                          random.bytes32(), std::nullopt);
    }
    net.run_for(2s);
  };
  knock(200);
  EXPECT_EQ(host.count<event::InviteRefused>(), 1U);
  // Without this wait the second round would fall into the quiet time of the first refusal and
  // raise no event. As it is, 400 handshakes leave two events, one for each round of 200.
  net.run_for(Invites::refusal_quiet_time);
  knock(200);
  std::vector<std::string_view> reasons;
  for (const event::InviteRefused& refused : host.all<event::InviteRefused>()) reasons.push_back(refused.reason);
  EXPECT_THAT(reasons, ElementsAre("unknown", "unknown"));
}

TEST_F(Inviting, AUsedLinkStaysUsedAfterARestart) {
  const std::string link = host.invite();
  const std::string unused = host.invite();
  redeem(bob, link);
  redeem(carol, link);
  host.restart();
  redeem(carol, link);
  // One answer is from before the host's restart and one from after, so the spent state must have
  // been stored.
  EXPECT_THAT(answers(carol), ElementsAre("used_up", "used_up"));
  EXPECT_EQ(host->contacts.all().size(), 1U);

  redeem(carol, unused);
  EXPECT_TRUE(host.is_online(carol));
}

TEST_F(Inviting, ALinkIsSpentOnlyByASessionThatIsKept) {
  const std::string link = host.invite();
  // Blocking comes first, so bob's session is not kept and his attempt leaves the link unspent for
  // carol.
  host->set_blocked(net.now(), bob.key(), true);
  redeem(bob, link);
  EXPECT_FALSE(host.is_online(bob));
  redeem(carol, link);
  EXPECT_THAT(answers(carol), IsEmpty());
  EXPECT_TRUE(host.is_online(carol));

  // Carol's use has to outlast the restart: dave is turned away, and carol remains the host's one
  // contact.
  host.restart();
  SimClient dave{net};
  redeem(dave, link);
  EXPECT_THAT(answers(dave), ElementsAre("used_up"));
  EXPECT_EQ(host->contacts.all().size(), 1U);
}

TEST_F(Inviting, AHolderOfTheLinkCannotPoseAsTheInviter) {
  Invite invite = host->invites.create_contact_invite(net.now()).value();
  invite.addresses = {carol.address()};
  // The thief keeps the link as if she had issued it, and answers where it points.
  ASSERT_TRUE(carol.store.put("invite/" + invite.keys().psk_id.hex(), concat(Bytes{0}, invite.to_link())));
  // The record was written straight to the store, so carol has to restart to load it.
  carol.restart();
  redeem(bob, invite.to_link());
  EXPECT_THAT(bob->contacts.all(), IsEmpty());
  EXPECT_THAT(carol->contacts.all(), IsEmpty());
}

TEST_F(Inviting, AStolenContactSecretServesNoOtherIdentity) {
  befriend(host, bob);
  const Secret<32> secret = bob->contacts.find(host.key())->secret;
  // With bob stopped and the host restarted, no earlier session between them can carry on, and
  // clearing the events makes the final counts start from zero.
  bob.stop();
  host.restart();
  host.clear_events();
  // The thief answers where the host dials, and dials the host.
  host->contacts.note_last_address(bob.key(), carol.address());
  ASSERT_TRUE(carol->add_contact(net.now(), host.key(), secret));
  carol->contacts.note_last_address(host.key(), host.address());
  net.run_for(1min);
  // A single sum of zero covers both directions: neither the host's dialling nor carol's gives a
  // connection, and the host gains no contact.
  EXPECT_EQ(host.count<event::Connected>() + host.count<event::Contact>() + carol.count<event::Connected>(), 0U);
}

TEST_F(Inviting, LinksLapseOrAreRevoked) {
  const Invite revoked = host->invites.create_contact_invite(net.now()).value();
  const Invite brief = host->invites.create_contact_invite(net.now(), 10s).value();
  // The 10 s asked for is raised to a minimum of 60 s.
  EXPECT_EQ(brief.expiry, unix_seconds(net.now()) + 60s);
  // Asking for 48 h gives the same expiry as asking for nothing, so the default is also the upper
  // limit. This call issues a third invite, which the store count below depends on.
  EXPECT_EQ(host->invites.create_contact_invite(net.now(), 48h)->expiry, revoked.expiry);
  EXPECT_EQ(bob->redemptions.redeem_invite(net.now(), "tavrin://i/").error(), InviteError::Malformed);
  EXPECT_EQ(host->redemptions.redeem_invite(net.now(), brief.to_link()).error(), InviteError::Own);

  host->invites.revoke_invite(revoked.keys().psk_id);
  redeem(bob, revoked.to_link());
  ASSERT_TRUE(bob.await<event::ConnectFailed>());
  // The later time is passed in as an argument, so the link counts as expired here without the
  // network clock moving.
  EXPECT_EQ(bob->redemptions.redeem_invite(brief.expiry.instant() + 300s, brief.to_link()).error(),
            InviteError::Expired);

  // Six minutes cover the 60 s life of the brief invite plus the 300 s used above. Of the three
  // invites made, the revoked and the lapsed one are then gone after the restart, leaving the 48 h
  // one.
  net.run_for(6min);
  host.restart();
  EXPECT_EQ(host.store.list_prefix("invite/").size(), 1U);
  EXPECT_THAT(host->contacts.all(), IsEmpty());
}

TEST_F(Inviting, AnInviteThatCannotBeStoredIsNotIssued) {
  for (const char* prefix : {"invite/", "minv/"}) {
    host.store.fail_writes(prefix);
    EXPECT_FALSE(host->invites.create_invite(net.now(), {InviteTarget::Channel, target}));
  }
  // Whichever of the two writes fails, no invite record may be left behind.
  EXPECT_THAT(host.store.list_prefix("invite/"), IsEmpty());
}

TEST_F(Inviting, AnInviteForManyCountsItsUses) {
  EXPECT_FALSE(host->invites.create_invite(net.now(), {InviteTarget::Group, target}));
  const Invite invite = channel_invite(1, false);
  redeem(bob, invite.to_link());
  host.restart();
  redeem(carol, invite.to_link());
  EXPECT_TRUE(host.is_online(bob));
  EXPECT_THAT(answers(carol), ElementsAre("used_up"));
  EXPECT_THAT(carol->contacts.all(), IsEmpty());

  // Rotation keeps the expiry and the limit of one use but starts a new count, so carol can join
  // by the new link although bob used up the old one.
  const Invite next = host->invites.rotate_invite(net.now(), invite.keys().psk_id).value();
  EXPECT_EQ(next.expiry, invite.expiry);
  EXPECT_EQ(host->invites.find_invite(next.keys().psk_id)->max_uses, 1U);
  redeem(carol, invite.to_link());
  redeem(carol, next.to_link());
  // Both answers come from the old link, first spent and then replaced; joining by the new one
  // adds no status.
  EXPECT_THAT(answers(carol), ElementsAre("used_up", "revoked"));
  EXPECT_TRUE(host.is_online(carol));
}

TEST_F(Inviting, TheSeventhAttemptInAnHourGetsNoAnswer) {
  const Invite invite = channel_invite(0, false);
  // A retired invite still gets an answer, which makes the answers countable. Seven tries at 3 s
  // each take 21 s, well inside the hour, and only six are answered.
  host->invites.retire_invite(invite.keys().psk_id);
  for (int i = 0; i < 7; ++i) redeem(bob, invite.to_link());
  EXPECT_EQ(answers(bob).size(), 6U);
  net.run_for(1h);
  redeem(bob, invite.to_link());
  EXPECT_EQ(answers(bob).size(), 7U);
}

TEST_F(Inviting, WhatAJoinerSaysInTheLobbyWaitsForTheDecision) {
  const std::string link = channel_invite(0, true).to_link();
  for (SimClient* joiner : {&bob, &carol}) {
    redeem(*joiner, link);
    joiner->send(host, "let me in");
    (*joiner)->sessions.send_app_packet(host.key(), bytes_of("datagram"), false);
  }
  net.run_for(5s);
  EXPECT_EQ(host.count<event::JoinRequest>(), 2U);
  EXPECT_EQ(host.count<event::Message>() + host.count<event::Profile>() + host.count<event::Meet>(), 0U);
  EXPECT_THAT(host->contacts.all(), IsEmpty());

  EXPECT_TRUE(host->lobby_approve(net.now(), bob.key()));
  // Approval releases the message held since the lobby, and it leaves no contact request to clear,
  // as the host has already decided.
  EXPECT_THAT(host.texts(host.chat_with(bob)), ElementsAre("let me in"));
  EXPECT_FALSE(host->contacts.has_request(bob.key()));
  EXPECT_TRUE(host->lobby.lobby_deny(net.now(), carol.key()));
  EXPECT_FALSE(host->lobby_approve(net.now(), carol.key()));
  net.run_for(1min);
  // Only bob's message arrives; what carol said is not delivered after her denial.
  EXPECT_EQ(host.count<event::Message>(), 1U);
  EXPECT_THAT(answers(bob), ElementsAre("pending", "admitted"));
  EXPECT_THAT(answers(carol), ElementsAre("pending", "denied"));
  EXPECT_THAT(carol->contacts.all(), IsEmpty());
}

TEST_F(Inviting, AContactWhoIsDeniedStaysAContact) {
  befriend(host, bob);
  redeem(bob, channel_invite(0, true).to_link());
  ASSERT_TRUE(host->lobby.lobby_deny(net.now(), bob.key()));
  net.run_for(1min);
  EXPECT_THAT(answers(bob), ElementsAre("pending", "denied"));
  // The denial settles only this request to join; the session bob has as a contact stays up.
  EXPECT_TRUE(bob.is_online(host));
}

TEST_F(Inviting, TheLobbyHoldsOnlySoMuch) {
  redeem(bob, channel_invite(0, true).to_link());
  for (int i = 0; i < 20; ++i) bob->sessions.send_app_packet(host.key(), Bytes(100'000), true);
  net.run_for(10s);
  ASSERT_TRUE(host->lobby_approve(net.now(), bob.key()));
  // Of the 20 packets, 2,000,000 bytes in all, only two come out on approval; the rest were not
  // held.
  EXPECT_EQ(host.count<event::Meet>(), 2U);
}

TEST_F(Inviting, TheLobbyKeepsOnlySoManyStrangersWaiting) {
  const Invite invite = channel_invite(0, true);
  const OwnInvite& terms = *host->invites.find_invite(invite.keys().psk_id);
  RandomSource& random = net.new_random();
  // Strangers under fresh keys, as one who holds the link can make without end.
  while (host->lobby.entries().size() < Lobby::max_waiting) {
    const node::SessionUp stranger{.peer = random.draw<IdentityKey>(), .psk_id = invite.keys().psk_id};
    // Entries are added by calling the lobby directly, without a client for each stranger. Each
    // must be Waiting, or the loop would not reach max_waiting.
    ASSERT_EQ(host->lobby.admit(net.now(), stranger, terms), Lobby::Admission::Waiting);
  }
  redeem(bob, invite.to_link());
  // A full lobby answers with the same reason as a spent link, though this link has no limit of
  // uses. Bob raises no JoinRequest and no stored entry either, as the next two counts show.
  EXPECT_THAT(answers(bob), ElementsAre("used_up"));
  EXPECT_EQ(host.count<event::JoinRequest>(), Lobby::max_waiting);
  EXPECT_EQ(host.store.list_prefix("lobby/").size(), Lobby::max_waiting);

  // Once one is answered, another may wait.
  ASSERT_TRUE(host->lobby.lobby_deny(net.now(), host->lobby.entries().begin()->first));
  redeem(carol, invite.to_link());
  EXPECT_THAT(answers(carol), ElementsAre("pending"));
}

TEST_F(Inviting, AJoinerCanBeApprovedAfterBothHaveRestarted) {
  ASSERT_TRUE(bob->redemptions.redeem_invite(
      net.now(), with_group_suffix(channel_invite(0, true).to_link(), InviteTarget::Group, target)));
  net.run_for(3s);
  // Cleared before the restart, so the JoinRequest found below can only be one the host raised
  // again from its stored lobby.
  host.clear_events();
  host.restart();
  bob.restart();
  EXPECT_EQ(host.all<event::JoinRequest>().at(0).target, target);
  ASSERT_TRUE(host->lobby_approve(net.now(), bob.key()));
  ASSERT_TRUE(bob.await<event::InviteStatus>(2));
  EXPECT_EQ(bob.all<event::InviteStatus>().back().reason, "admitted");
  EXPECT_EQ(bob.all<event::InviteStatus>().back().group, target);
}

TEST_F(Inviting, ALiveLinkMakesGuestsWhoCannotChat) {
  const Invite invite = host->invites.create_invite(net.now(), {InviteTarget::Live, target}).value();
  // The callback tells whether the inviter is already reached as a contact; false for everyone
  // lets the join go ahead.
  ASSERT_TRUE(bob->redemptions.join_live_link(net.now(), invite.to_link(), [](const IdentityKey&) { return false; }));
  ASSERT_TRUE(await_session(host, bob));
  const event::GuestSession guest = host.all<event::GuestSession>().at(0);
  EXPECT_EQ(std::tie(guest.identity, guest.target, guest.host), std::tuple(bob.key(), target, true));
  EXPECT_FALSE(bob.all<event::GuestSession>().at(0).host);

  const PeerMessage chat = msg::Chat{bob.chat_with(host), {}, 1, 0, {}, to_bytes("psst")};
  // Sent as a raw frame on the message stream, past bob's own send path, so it is the host that
  // has to drop the chat. The app packet after it does get through, as one Meet event.
  bob->sessions.send_frame(host.key(), stream::messages, chat.encode());
  bob->sessions.send_app_packet(host.key(), bytes_of("signal"), true);
  net.run_for(1s);
  EXPECT_EQ(host.count<event::Meet>(), 1U);
  EXPECT_EQ(host.count<event::Message>() + host.count<event::Contact>() + bob.count<event::Contact>(), 0U);

  bob.stop();
  ASSERT_TRUE(host.await<event::Disconnected>());
  EXPECT_THAT(host->sessions.guests(), IsEmpty());
}

TEST_F(Inviting, AContactOfTheHostIsRefusedALiveLinkAndNoGuestSessionIsAwaited) {
  const auto reached = [](SimClient& viewer) {
    return [&viewer](const IdentityKey& peer) {
      // Both parts must hold: a contact without a live connection does not count as reached. That
      // is why the test waits for bob's connection before he tries the live link.
      return viewer->contacts.is_in_use(peer) && viewer->sessions.has_connection(peer);
    };
  };
  redeem(bob, host.invite());
  ASSERT_TRUE(net.run_until([&] { return bob->sessions.has_connection(host.key()); }, 60s));
  const Invite invite = host->invites.create_invite(net.now(), {InviteTarget::Live, target}).value();
  const auto refused = bob->redemptions.join_live_link(net.now(), invite.to_link(), reached(bob));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), InviteError::Contact);
  EXPECT_EQ(to_string(InviteError::Contact), "Contact");
  // Someone else still joins as a guest by the same link.
  ASSERT_TRUE(carol->redemptions.join_live_link(net.now(), invite.to_link(), reached(carol)));
  ASSERT_TRUE(await_session(host, carol));
  EXPECT_EQ(host.all<event::GuestSession>().size(), 1U);
  EXPECT_EQ(host.all<event::GuestSession>().at(0).identity, carol.key());
  EXPECT_EQ(bob.count<event::GuestSession>(), 0U);

  // A host that deleted its contact leaves it no session to watch by: the link takes it in as a guest.
  ASSERT_TRUE(host->delete_contact(bob.key()));
  ASSERT_TRUE(net.run_until([&] { return !bob->sessions.has_connection(host.key()); }, 60s));
  // Bob still lists the host, so he is let in because the connection is gone, not because his
  // contact entry is.
  ASSERT_TRUE(bob->contacts.contains(host.key()));
  ASSERT_TRUE(bob->redemptions.join_live_link(net.now(), invite.to_link(), reached(bob)));
  ASSERT_TRUE(net.run_until([&] { return host.all<event::GuestSession>().size() == 2; }, 60s));
  EXPECT_EQ(host.all<event::GuestSession>().at(1).identity, bob.key());
}

TEST(AccountInvite, ARestoredDeviceIsFoundByTheOtherHolderOfTheRoot) {
  sim::Network net;
  sim::Backbone backbone{net};
  SimClient old_device{net, backbone.config()};
  SimClient restored{net, backbone.config()};
  restored.store.entries()["root"] = old_device.store.get("root").value();
  restored.restart();
  // Sharing the root is not enough: a device that merely loads it from its store is not found by
  // the other.
  EXPECT_FALSE(await_session(old_device, restored));

  // The Recovery Key brings the same root in again, and the device says where it is.
  const auto root = records::get_fixed<Secret<32>>(restored.store, "root").value();
  ASSERT_EQ(restored->adopt_account_root(net.now(), root), Account::Adoption::Adopted);
  EXPECT_TRUE(restored->history_wanted(net.now()));
  ASSERT_TRUE(await_session(old_device, restored));
  // Ten more minutes would bring out repeated connections or late refusals; there must be exactly
  // one connection, and no contact request between two devices of one account.
  net.run_for(10min);
  EXPECT_FALSE(restored->contacts.has_request(old_device.key()));
  EXPECT_EQ(restored.count<event::Connected>(), 1U);
  EXPECT_EQ(restored.count<event::InviteRefused>() + old_device.count<event::ConnectFailed>(), 0U);
}

}  // namespace
}  // namespace tvq
