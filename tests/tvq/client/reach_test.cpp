/*
 * Runs whole clients on a simulated network whose clock moves only as the tests let it run. A test
 * typically befriends two clients, disturbs them with restarts, reordering, partitions or a move
 * to another router, lets time pass, and then checks from both ends that they share a session and
 * can chat. Others hand made-up observations or records straight to one client's parts and look at
 * what it concludes. The backbone nodes stand between the clients as relays and as the first nodes
 * they know.
 */
#include <gmock/gmock.h>

#include "support/sim_client.hpp"

namespace tvq {
namespace {

using sim::NatKind;
using sim::SimClient;

bool share_a_session(const SimClient& a, const SimClient& b) {
  // Must come first, since the handshakes are dereferenced below. Being online on both ends is not
  // enough: each could be using a different connection, and only equal transcripts show that it is
  // the same one.
  return a.is_online(b) && b.is_online(a) &&
         a->sessions.handshake(b.key())->transcript == b->sessions.handshake(a.key())->transcript;
}

TEST(ParallelConnections, BothSidesKeepTheSameOne) {
  std::size_t contested = 0;
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    sim::Network net{seed};
    SimClient alice{net};
    SimClient bob{net};
    befriend(alice, bob);
    // Set after befriending, so that the friendship forms over the default link and only the
    // reconnection after the two restarts is shuffled.
    net.set_default_link({.reordering = 0.5});
    alice.restart();
    bob.restart();
    net.run_for(3s);
    // Counts the seeds where a second connection is still open after 3 s. Even then both ends must
    // already use the same one.
    contested += alice->context.node.connection_count() > 1;
    EXPECT_TRUE(share_a_session(alice, bob));

    net.run_for(15s);
    EXPECT_EQ(alice->context.node.connection_count(), 1U);
    // The surplus connection has to go quietly: closing it is not the loss of the session, so
    // neither side may report one.
    EXPECT_EQ(alice.count<event::Disconnected>() + bob.count<event::Disconnected>(), 0U);
    EXPECT_TRUE(chat_works(alice, bob));
  }
  // Guards the test itself: unless at least 10 of the 20 seeds really produced parallel
  // connections, agreeing on one would prove little.
  EXPECT_GE(contested, 10U);
}

TEST(ParallelConnections, ARestartedPeerReplacesItsOldSession) {
  sim::Network net;
  SimClient alice{net};
  SimClient bob{net};
  befriend(alice, bob);
  for (int i = 0; i < 10; ++i) {
    // Alice keeps running and still holds the session with Bob's previous run, which the new one
    // has to displace within 2 s, ten times in a row.
    bob.restart();
    ASSERT_TRUE(chat_works(alice, bob, 2s));
    ASSERT_TRUE(share_a_session(alice, bob));
  }
}

TEST(ParallelConnections, RacingRedemptionsAgreeOnTheContactSecret) {
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    sim::Network net{seed};
    net.set_default_link({.reordering = 0.5});
    SimClient alice{net};
    SimClient bob{net};
    ASSERT_TRUE(bob->redemptions.redeem_invite(net.now(), alice.invite()));
    // Both redemptions are under way before the network runs, so each client is inviter and
    // redeemer at once and two secrets compete.
    ASSERT_TRUE(alice->redemptions.redeem_invite(net.now(), bob.invite()));
    net.run_for(15s);
    ASSERT_TRUE(share_a_session(alice, bob));
    EXPECT_TRUE(alice->contacts.find(bob.key())->secret == bob->contacts.find(alice.key())->secret);
    EXPECT_TRUE(alice.store.get("rat/" + bob.key().hex()));
  }
}

struct NatPair {
  NatKind inviter;
  NatKind redeemer;
  // Whether the session is expected to stay on a relay, checked from both ends.
  bool relayed;
};

class BehindNats : public testing::TestWithParam<NatPair> {};

TEST_P(BehindNats, TheyMeetByLinkAndAgainAfterBothHaveMoved) {
  sim::Network net;
  sim::Backbone backbone{net, 4};
  SimClient alice{net, backbone.config(), &net.add_nat(GetParam().inviter)};
  SimClient bob{net, backbone.config(), &net.add_nat(GetParam().redeemer)};
  net.run_for(5s);
  const auto expect_met = [&] {
    ASSERT_TRUE(await_session(alice, bob, 90s));
    // The kind of path is read only after another 30 s, which leaves a session that began on a
    // relay time to become direct.
    net.run_for(30s);
    EXPECT_EQ(alice->sessions.is_relayed(bob.key()), GetParam().relayed);
    EXPECT_EQ(bob->sessions.is_relayed(alice.key()), GetParam().relayed);
    EXPECT_TRUE(chat_works(alice, bob));
  };
  befriend(alice, bob);
  expect_met();
  EXPECT_EQ(bob.count<event::InviteStatus>() + bob.count<event::ConnectFailed>(), 0U);
  EXPECT_EQ(alice.count<event::Disconnected>(), 0U);

  alice.stop();
  bob.stop();
  net.run_for(2min);
  // Each gets a new router of the same kind while both are stopped, so neither stays in place for
  // the other to find.
  alice.move_to(&net.add_nat(GetParam().inviter));
  bob.move_to(&net.add_nat(GetParam().redeemer));
  alice.start();
  bob.start();
  expect_met();
}

// One cone router in the pair is enough for a direct path, whichever side it is on and whatever
// the other one is; two random symmetric routers need the relay.
INSTANTIATE_TEST_SUITE_P(, BehindNats,
                         testing::Values(NatPair{NatKind::Cone, NatKind::Cone, false},
                                         NatPair{NatKind::SymmetricSequential, NatKind::Cone, false},
                                         NatPair{NatKind::Cone, NatKind::SymmetricRandom, false},
                                         NatPair{NatKind::SymmetricRandom, NatKind::SymmetricRandom, true}));

class Reach : public testing::Test {
 protected:
  // Runs after all members are built, so these 5 s pass with the backbone and both clients
  // present, and each test starts with them settled.
  Reach() { net.run_for(5s); }

  sim::Network net;
  sim::Backbone backbone{net};
  sim::Nat& alices_router = net.add_nat(NatKind::Cone);
  SimClient alice{net, backbone.config(), &alices_router};
  SimClient bob{net, backbone.config(), &net.add_nat(NatKind::Cone)};
};

TEST_F(Reach, ASessionFollowsAPeerToAnotherNetwork) {
  SimClient server{net};
  befriend(server, alice);
  alice.move_to(&net.add_nat(NatKind::Cone));
  EXPECT_TRUE(chat_works(alice, server));
  // No disconnect at the server means that the session itself moved along, rather than being lost
  // and opened again.
  EXPECT_EQ(server.count<event::Disconnected>(), 0U);
}

TEST_F(Reach, PeersBehindNatsFindEachOtherAgainAfterANetworkChange) {
  befriend(alice, bob);
  alice.move_to(&net.add_nat(NatKind::Cone));
  EXPECT_TRUE(chat_works(alice, bob, 10s));
  EXPECT_FALSE(alice->sessions.is_relayed(bob.key()));
  // Alice started no attempt of her own: finding Bob again has nothing to time, and no stage to show. Only the start
  // of the engine's own network has a clock of its own.
  EXPECT_THAT(alice.all<event::ConnectProgress>(),
              testing::Each(testing::Field(&event::ConnectProgress::stage, "dht_ready_since_boot")));
}

TEST_F(Reach, ARelayedSessionBecomesDirectOnceItCan) {
  // Cut apart before they befriend, the two can only meet through a backbone node.
  net.partition({&alice}, {&bob});
  befriend(alice, bob);
  EXPECT_TRUE(bob.all<event::Connected>().back().relayed);
  EXPECT_EQ(bob.all<event::ConnectProgress>().back().stage, "connected_relay");
  net.run_for(1min);
  EXPECT_TRUE(chat_works(alice, bob));

  net.heal();
  net.run_for(2min);
  EXPECT_FALSE(alice->sessions.is_relayed(bob.key()) || bob->sessions.is_relayed(alice.key()));
  // The change to a direct path is announced by a further Connected event, so the last one counts.
  EXPECT_FALSE(bob.all<event::Connected>().back().relayed);
  EXPECT_EQ(alice.count<event::Disconnected>() + alice.count<event::ConnectFailed>(), 0U);
  // Nothing is left bound at the relays.
  net.run_for(2min);
  for (const SimClient& node : backbone.nodes) EXPECT_EQ(node->context.node.count_recent_peers(net.now()), 0U);

  alice.restart();
  // Read straight after the restart, before the network runs again, so the word comes from what
  // was saved.
  EXPECT_EQ(alice->last_routes.contact_route(net.now(), bob.key()).value().word, "direct");
}

TEST_F(Reach, ARelayedSessionTriesForADirectPathEvenlyWhileFilesMove) {
  net.partition({&alice}, {&bob});
  befriend(alice, bob);
  ASSERT_TRUE(bob->sessions.is_relayed(alice.key()));
  // A download that waits for good: the file changed after it was shared.
  const test::TempDir folder;
  test::write_file(folder / "shared", Bytes(3 * files::chunk_size, 1));
  const FileMeta meta = alice->files.share_file(folder / "shared").value();
  // Same size, other contents: the chunks no longer match what the metadata promised to Bob.
  test::write_file(folder / "shared", Bytes(3 * files::chunk_size, 2));
  ASSERT_TRUE(bob->files.add_download(meta, folder / "copy", std::vector{alice.key()}));

  std::vector<Instant> attempts;
  for (int second = 0; second < 150; ++second) {
    net.run_for(1s);
    // Looks once a second and notes a deadline only when it differs from the last, so each attempt
    // is listed once however long it stays due.
    const Deadline due = bob->routes.upgrade_due(alice.key());
    if (due && (attempts.empty() || attempts.back() != *due)) attempts.push_back(*due);
  }
  ASSERT_GE(attempts.size(), 5U);
  // Begins at 2 because the first gap may differ. With deadlines at 5, 12, 32 and 52 s, the gap of
  // 7 is passed over and the two of 20 are checked.
  for (std::size_t i = 2; i < attempts.size(); ++i) EXPECT_EQ(attempts[i] - attempts[i - 1], 20s) << i;
}

TEST_F(Reach, AContactIsMetAtItsHomeRelay) {
  alice.config.relay = backbone.nodes[1].address();
  alice.restart();
  befriend(alice, bob);
  net.run_for(5s);
  bob.restart();
  net.partition({&alice}, {&bob});
  net.run_for(100ms);
  bob->rendezvous.lookup_contact_rendezvous(net.now(), alice.key());
  ASSERT_TRUE(net.run_until([&] { return bob.is_online(alice); }, 3s));
  // Meeting at any other backbone node would also bring them online; the path has to lead to the
  // relay that Alice configured.
  EXPECT_EQ(bob->sessions.path(alice.key())->address, alice.config.relay);
}

TEST_F(Reach, AContactThatIsItsOwnRelayIsAdoptedAsOurs) {
  SimClient server{net};
  server.config.relay = server.address();
  server.restart();
  // Set twice: the context serves the running client, while the config is what the restart below
  // starts from.
  alice->context.config.accept_helpers = alice.config.accept_helpers = true;
  befriend(server, alice);
  befriend(server, bob);
  alice.restart();
  EXPECT_EQ(alice->addresses.home_relay(), server.address());
  EXPECT_EQ(bob->addresses.home_relay(), std::nullopt);
}

TEST_F(Reach, AContactCannotMakeAnotherAddressOurRelay) {
  alice->context.config.accept_helpers = true;
  befriend(alice, bob);
  const SocketAddress elsewhere = backbone.nodes[2].address();
  ASSERT_TRUE(bob->delivery.send_to_peer(alice.key(), msg::PeerHello{.relay = elsewhere, .addresses = {elsewhere}}));
  net.run_for(5s);
  EXPECT_EQ(alice->contacts.details(bob.key()).relay, elsewhere);
  // The claim is kept as a detail of the contact but not adopted, because the address is not Bob's
  // own. In the test above, the contact named itself.
  EXPECT_EQ(alice->addresses.home_relay(), std::nullopt);
}

TEST_F(Reach, APeerWhoseClockRunsAheadIsReportedOnce) {
  const Invite invite = alice->invites.create_contact_invite(net.now()).value();
  for (const Micros ahead : {601s, 700s, 700s}) {
    const Bytes record = concat(big_endian(unix_seconds(net.now() + ahead).value), client::encode_reach_record({}));
    alice->rendezvous.on_record(
        net.now(), invite.keys().relay_token,
        crypto::seal_counter_prefixed(invite.keys().signal_key, "tvq/v3/rdv", record, os_random()));
  }
  ASSERT_EQ(alice.count<event::ClockSkew>(), 1U);
  // The value is that of the first record; the two that are 700 s ahead add no further report.
  EXPECT_EQ(alice.all<event::ClockSkew>()[0].peer_ahead_s, 601);
  EXPECT_EQ(alice.count<event::Rendezvous>(), 2U);
}

TEST_F(Reach, OnlyThoseWhomStrangersCanReachOfferToServe) {
  net.run_for(1min);
  EXPECT_EQ(alice->addresses.nat_type_name(), "cone");
  EXPECT_EQ(alice->neighbours.reachability(net.now()), "public");
  // Being reachable is not enough to serve: Alice counts as public, yet sits behind a cone router.
  EXPECT_FALSE(alice->context.node.dht().serving());

  SimClient& server = backbone.nodes[1];
  EXPECT_EQ(server->addresses.nat_type_name(), "open");
  EXPECT_TRUE(server->context.node.dht().serving());
  server->set_power_state(false, true, false);
  net.run_for(2s);
  EXPECT_FALSE(server->context.node.dht().serving());
}

TEST_F(Reach, ARouterThatRebindsIsNotTakenForSymmetric) {
  const auto before = alice->addresses.public_address().value();
  const SocketAddress after{before.ip, 9};
  for (const SimClient& node : backbone.nodes) {
    alice->addresses.note_observed(net.now(), node.address(), after);
    // Checked after each report, while some nodes still stand for the old port and others for the
    // new one. Two ports at once are also what a symmetric router would show.
    EXPECT_EQ(alice->addresses.nat_type_name(), "cone");
  }
  EXPECT_EQ(alice->addresses.public_address(), after);
  EXPECT_EQ(alice->addresses.keepalive().interval(net.now()), 20s);
}

TEST_F(Reach, WhereOneNodeAloneSaysItSeesUsIsNotHandedToContacts) {
  befriend(alice, bob);
  const SocketAddress seen = alice->addresses.public_address().value();
  std::vector<SocketAddress> lies;
  // Each of many nodes names an address of its own, and one names another again and again.
  for (std::uint8_t i = 1; i <= 40; ++i) {
    const SocketAddress node{IpAddress::v4(198, 51, 100, i), 6881};
    lies.push_back({IpAddress::v4(203, 0, 113, i), 4444});
    alice->neighbours.on_observed(net.now(), {node, lies.back()});
    // Backbone node 0 repeats one address in all 40 rounds, so neither the number of reports nor
    // the number of different addresses may decide.
    alice->neighbours.on_observed(net.now(), {backbone.nodes.at(0).address(), lies.front()});
  }
  for (const SimClient& node : backbone.nodes) alice->neighbours.on_observed(net.now(), {node.address(), seen});
  // The contact hello carries the addresses too.
  alice->send_contact_hello(bob.key());
  net.run_for(1s);
  const std::vector<std::pair<std::string_view, std::vector<SocketAddress>>> handed{
      {"candidates", alice->addresses.own_addr_candidates().candidates},
      {"hello", bob->contacts.details(alice.key()).addresses},
  };
  for (const auto& [what, addresses] : handed) {
    // Exactly once: the true address must survive the flood of others, and being confirmed by
    // several nodes must not list it twice.
    EXPECT_EQ(std::ranges::count(addresses, seen), 1) << what;
    EXPECT_TRUE(std::ranges::none_of(addresses, [&](const auto& address) { return std::ranges::count(lies, address); }))
        << what;
  }
  EXPECT_EQ(alice->addresses.nat_type_name(), "cone");
  EXPECT_TRUE(chat_works(alice, bob));
}

TEST(Bootstrap, SeedsAreSparedWhileOthersAreKnownAndUsedAgainWhenThoseAreGone) {
  sim::Network net;
  sim::Backbone backbone{net, 7};
  SimClient alice{net, backbone.config()};
  net.run_for(3min);
  EXPECT_TRUE(alice->context.node.dht().blocked().contains(backbone.nodes[0].address()));

  alice.stop();
  while (backbone.nodes.size() > 1) backbone.nodes.pop_back();
  alice.start();
  net.run_for(30s);
  // The nodes Alice remembers are gone and node 0 is not asked yet; only in the next 90 s does she
  // fall back on it.
  EXPECT_EQ(alice->context.node.dht().node_count(), 0U);
  net.run_for(90s);
  EXPECT_EQ(alice->context.node.dht().node_count(), 1U);
}

}  // namespace
}  // namespace tvq
