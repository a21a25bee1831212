/*
 * Runs whole clients on a simulated network and checks when one that hides its address lets a peer
 * see it: by mode, by verification, by consent or by sharing a network. The fixture tests put
 * Alice and Bob behind separate routers and give them a backbone of nodes to relay through, while
 * the ProtectionAlone tests build a network of their own without one. Time moves as the tests run
 * the network, so each sets a mode or consent, lets time pass where the effect needs it, and then
 * looks at sessions, events, stored entries or counted datagrams.
 */
#include <gmock/gmock.h>

#include "support/sim_client.hpp"
#include "tvq/client/offline_keys.hpp"

namespace tvq {
namespace {

using sim::SimClient;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

// Because each client has a router of its own, a datagram sent straight from one to the other
// bears both routers' addresses, and one that goes by a relay does not. The counter rests on that
// difference.
class Protection : public testing::Test {
 protected:
  Protection() {
    net.run_for(5s);
    // Counts one direction only; what Bob sends to Alice is left out. The comparison adds 0 or 1,
    // and the tap returns true for every packet so that counting doesn't disturb the traffic.
    net.set_tap([this](const sim::Packet& packet) {
      from_alice_to_bob += packet.from.ip == router.ip() && packet.to.ip == bobs_router.ip();
      return true;
    });
  }

  // The counter is cleared after the three seconds, not before, so datagrams sent while the mode
  // takes effect are not held against the client. A test that reads it measures from here on.
  void hide(SimClient& client, IpMode mode) {
    client->set_ip_mode(net.now(), mode);
    net.run_for(3s);
    from_alice_to_bob = 0;
  }

  // The order of the members matters: the backbone, the routers and the clients are all built from
  // the network, and the clients also from the backbone's configuration and a router.
  sim::Network net;
  sim::Backbone backbone{net};
  sim::Nat& router = net.add_nat(sim::NatKind::Cone);
  sim::Nat& bobs_router = net.add_nat(sim::NatKind::Cone);
  SimClient alice{net, backbone.config(), &router};
  SimClient bob{net, backbone.config(), &bobs_router};
  std::size_t from_alice_to_bob = 0;
};

TEST_F(Protection, TheStrictestModeShowsTheAddressNowhere) {
  // The two must not have met as DHT nodes before.
  bob.stop();
  // The store and the configuration are changed while she is stopped, and the next start takes
  // them up.
  alice.stop();
  alice.store.entries().erase("dht_nodes");
  alice.config.ip_protect = true;
  net.run_for(1min);
  alice.start();
  hide(alice, IpMode::Everyone);
  bob.start();
  ASSERT_FALSE(alice->protect.ip_protection_engaged());
  ASSERT_THAT(alice->addresses.observations(), testing::Not(IsEmpty()));

  const Invite invite = alice->invites.create_contact_invite(net.now()).value();
  EXPECT_THAT(invite.addresses, ElementsAre(alice.address()));
  // A hiding client offers a peer its helper and nothing else, so the peer is led to the relay.
  EXPECT_THAT(alice->addresses.addr_candidates_for(bob.key()).candidates, ElementsAre(alice->addresses.helper()));
  befriend(alice, bob);
  EXPECT_THAT(bob->contacts.details(alice.key()).addresses, IsEmpty());
  EXPECT_EQ(alice->ip_protection_state(bob.key()), ProtectionState::ProtectedSingle);

  // She knows his address by now, and still does not dial it.
  alice.restart();
  // Right after the restart there is no session yet, hence Waiting instead of ProtectedSingle. The
  // message is sent in this state and has to arrive by the relay.
  EXPECT_EQ(alice->ip_protection_state(bob.key()), ProtectionState::Waiting);
  const MessageId id = alice.send(bob, "hidden");
  ASSERT_TRUE(net.run_until([&] { return alice->outbox.message_state(id) == MessageState::Delivered; }, 2min));
  // Five more minutes give a late direct attempt time to show up. The counter was last cleared in
  // hide(), so the zero covers the befriending and the restart as well.
  net.run_for(5min);
  EXPECT_TRUE(alice->sessions.is_relayed(bob.key()));
  EXPECT_EQ(from_alice_to_bob, 0U);
}

// The inviter has no router in front, so a direct path would be there for the taking. A relayed
// session, and no last address for Bob at the inviter, show that he left it alone.
TEST_F(Protection, ARedeemerWhoHidesTriesNoAddressOfTheInviter) {
  SimClient inviter{net, backbone.config()};
  net.run_for(1s);
  bob.config.relay = backbone.nodes[1].address();
  bob.restart();
  hide(bob, IpMode::Everyone);
  befriend(inviter, bob);
  EXPECT_TRUE(inviter->sessions.is_relayed(bob.key()));
  EXPECT_EQ(inviter->contacts.details(bob.key()).last_address, std::nullopt);
}

// The inviter stops once the link is made, so redeeming can only fail, and the time until
// ConnectFailed shows how long Bob kept trying: at least 32 seconds, at most two minutes.
TEST_F(Protection, ARedeemerWhoHidesGivesTheInvitersRelayLongerToAnswer) {
  SimClient inviter{net, backbone.config()};
  inviter.config.relay = backbone.nodes[1].address();
  inviter.restart();
  net.run_for(3s);
  const std::string link = inviter.invite();
  inviter.stop();
  hide(bob, IpMode::Unverified);
  bob.clear_events();
  const Instant start = net.now();
  ASSERT_TRUE(bob->redemptions.redeem_invite(net.now(), link));
  ASSERT_TRUE(bob.await<event::ConnectFailed>(1, 2min));
  EXPECT_GE(net.now() - start, 32s);
}

// The mode is set without hide(), so no time passes before the checks. The candidates are then
// empty instead of falling back to her own address, and a mapped address reported in this state is
// not kept.
TEST_F(Protection, WithoutARelayAStrangerGetsNoAddressAtAll) {
  alice->set_ip_mode(net.now(), IpMode::Everyone);
  EXPECT_THAT(alice->addresses.addr_candidates_for(bob.key()).candidates, IsEmpty());
  EXPECT_EQ(alice->addresses.stun_wait(net.now()), std::nullopt);
  alice->addresses.set_mapped_addr(net.now(), test::address("44.9.9.9:9"));
  EXPECT_EQ(alice->addresses.mapped(), std::nullopt);
}

TEST_F(Protection, ConsentOpensTheDirectPathAndWithdrawingItDisconnects) {
  hide(alice, IpMode::Everyone);
  befriend(alice, bob);
  ASSERT_TRUE(alice->sessions.is_relayed(bob.key()));

  alice->set_ip_consent(net.now(), bob.key(), {.grant = true});
  net.run_for(20s);
  EXPECT_EQ(alice->ip_protection_state(bob.key()), ProtectionState::Direct);
  // Consent exempts Bob alone: protection stays engaged although his path is now direct.
  EXPECT_TRUE(alice->protect.ip_protection_engaged());

  alice->set_ip_consent(net.now(), bob.key(), {.grant = false});
  // Checked before the network runs again, so withdrawing consent has to end the direct session
  // within the call itself. The relayed one comes back in the minute after.
  EXPECT_EQ(alice.count<event::Disconnected>(), 1U);
  net.run_for(1min);
  EXPECT_TRUE(alice->sessions.is_relayed(bob.key()));
}

TEST_F(Protection, PortsAreSprayedOnlyAtAnAddressThePeerMaySee) {
  befriend(alice, bob);
  hide(alice, IpMode::Everyone);
  alice->set_ip_consent(net.now(), bob.key(), {.grant = true});
  const SocketAddress withheld = test::address("192.168.77.9:4000");
  const SocketAddress shown = test::address("203.0.113.9:5000");
  std::size_t to_withheld = 0;
  std::size_t to_shown = 0;
  // Matches by IP alone, since a spray varies the port.
  net.set_tap([&](const sim::Packet& packet) {
    to_withheld += packet.to.ip == withheld.ip;
    to_shown += packet.to.ip == shown.ip;
    return true;
  });
  // A peer behind a NAT that picks its ports at random, whose record names its own network first.
  const AddrCandidates theirs{{withheld, shown}, {}, 0, true};
  // Called directly with made-up candidates. The withheld address comes first in the list, so a
  // spray that simply took the first entry would be caught by the zero below.
  alice->routes.attempt_connections(net.now(), alice->routes.counterpart(bob.key()).value(), theirs);
  net.run_for(10s);
  EXPECT_EQ(to_withheld, 0U);
  EXPECT_GT(to_shown, 1000U) << "the spray goes around the address that may be used";
}

TEST_F(Protection, TwoWhoHideMeetThroughTheirOwnRelays) {
  befriend(alice, bob);
  alice.config.relay = backbone.nodes[1].address();
  bob.config.relay = backbone.nodes[2].address();
  // They are contacts already; the restart makes each take up the relay just configured.
  for (SimClient* client : {&alice, &bob}) {
    (*client)->set_ip_mode(net.now(), IpMode::Everyone);
    client->restart();
  }
  ASSERT_TRUE(await_session(alice, bob));
  // Protected, where the first test has ProtectedSingle: here both sides hide. Each one's path
  // leads to its own relay, not to the other's.
  EXPECT_EQ(alice->ip_protection_state(bob.key()), ProtectionState::Protected);
  EXPECT_EQ(alice->sessions.path(bob.key())->address, alice.config.relay);
  EXPECT_EQ(bob->sessions.path(alice.key())->address, bob.config.relay);

  // Her relay keeps the binding for his old one for a minute, longer than one handshake tries.
  bob.config.relay = backbone.nodes[0].address();
  bob.restart();
  // Two minutes leave room for another handshake after the old binding has run out.
  EXPECT_TRUE(net.run_until([&] { return bob.is_online(alice); }, 2min));
}

TEST_F(Protection, WhoIsExemptDependsOnTheMode) {
  const IdentityKey& peer = bob.key();
  const SocketAddress far = test::address("44.9.9.9:9");
  const SocketAddress near = test::address("192.168.1.9:9");
  EXPECT_FALSE(alice->protect.ip_protect_configured());
  alice->set_ip_max(net.now(), true);
  EXPECT_EQ(alice->protect.ip_mode(), IpMode::Everyone);

  // Verification exempts a peer under Unverified but not under Everyone. It is taken back below so
  // that the later answers rest on consent alone.
  alice->set_ip_verified(net.now(), peer, true);
  EXPECT_FALSE(alice->protect.may_reveal_ip_to_addr(peer, far));
  alice->set_ip_mode(net.now(), IpMode::Unverified);
  EXPECT_TRUE(alice->protect.may_reveal_ip_to_addr(peer, far));
  alice->set_ip_verified(net.now(), peer, false);

  // Consent marked nearby doesn't reach a public address such as 44.9.9.9.
  alice->set_ip_consent(net.now(), peer, {.nearby = true, .grant = true});
  EXPECT_FALSE(alice->protect.may_reveal_ip_to_addr(peer, far));
  alice->set_ip_consent(net.now(), peer, {.grant = true, .once = true});
  EXPECT_TRUE(alice->protect.may_reveal_ip_to_addr(peer, far));
  // The one-time consent ends with the restart, while the nearby one given before it is still
  // there: far is refused again, near is allowed.
  alice.restart();
  EXPECT_FALSE(alice->protect.may_reveal_ip_to_addr(peer, far));
  EXPECT_TRUE(alice->protect.may_reveal_ip_to_addr(peer, near));
}

TEST(ProtectionAlone, TheStoredChoiceOutlastsTheStartFlag) {
  sim::Network net;
  SimClient alice{net};
  alice.stop();
  alice.config.ip_protect = true;
  alice.start();
  EXPECT_TRUE(alice->protect.is_on());
  // Each round sets the flag against the stored choice: off is stored with the flag on, then on
  // with the flag off. The stored one has to win both times.
  for (const bool on : {false, true}) {
    alice->set_ip_max(net.now(), on);
    alice.config.ip_protect = !on;
    alice.restart();
    EXPECT_EQ(alice->protect.is_on(), on);
  }
}

TEST(ProtectionAlone, TheUserIsAskedOnceWhenOnlyADirectPathIsLeft) {
  sim::Network net;
  SimClient alice{net};
  SimClient bob{net};
  befriend(alice, bob);
  alice->set_ip_mode(net.now(), IpMode::Everyone);
  // Clears the connection made while befriending, so that the zero below speaks only of the time
  // since Alice began to hide.
  bob.clear_events();
  net.run_for(2min);
  EXPECT_EQ(bob.count<event::Connected>(), 0U);
  // Exactly one question in two minutes, however often a connection is tried meanwhile.
  ASSERT_EQ(alice.count<event::DirectConsentNeeded>(), 1U);

  alice->set_ip_consent(net.now(), bob.key(), {.grant = true, .once = true});
  EXPECT_TRUE(await_session(alice, bob, 1s));
}

TEST(ProtectionAlone, RedeemingAnInviteInTheSameNetworkCountsAsConsentThere) {
  sim::Network net;
  sim::Nat& router = net.add_nat(sim::NatKind::Cone);
  SimClient alice{net, {}, &router};
  SimClient bob{net, {}, &router};
  alice->set_ip_mode(net.now(), IpMode::Unverified);
  befriend(alice, bob);
  // The second argument says whether the peer is in the same network: the exemption holds there
  // and nowhere else, without any verification.
  EXPECT_TRUE(alice->protect.may_reveal_ip(bob.key(), true));
  EXPECT_FALSE(alice->protect.may_reveal_ip(bob.key(), false));
}

TEST(ProtectionAlone, OnlyAJoinerWhoIsKeptMaySeeUsInTheSameNetworkLater) {
  sim::Network net;
  sim::Nat& router = net.add_nat(sim::NatKind::Cone);
  SimClient host{net, {}, &router};
  SimClient bob{net, {}, &router};
  SimClient carol{net, {}, &router};
  SimClient dave{net, {}, &router};
  SimClient erin{net, {}, &router};
  host->set_ip_mode(net.now(), IpMode::Unverified);
  const ConvId target = test::filled<ConvId>(5);
  const std::string link =
      host->invites.create_invite(net.now(), {InviteTarget::Channel, target, {}, 0, true}).value().to_link();
  for (SimClient* joiner : {&bob, &carol, &erin}) ASSERT_TRUE((*joiner)->redemptions.redeem_invite(net.now(), link));
  ASSERT_TRUE(net.run_until([&] { return host->lobby.entries().size() == 3; }, 30s));
  // Erin is let in long after she went away.
  erin.stop();
  // Waits until none of Erin's lobby connections is left, so that her approval can't depend on a
  // live one.
  ASSERT_TRUE(net.run_until([&] { return host->sessions.lobby_connections(erin.key()).empty(); }, 1h));
  ASSERT_TRUE(host->lobby.lobby_deny(net.now(), carol.key()));
  for (const SimClient* joiner : {&bob, &erin}) ASSERT_TRUE(host->lobby_approve(net.now(), joiner->key()));
  // Dave comes in by a live link: he gets a session but is never approved, so he must count as a
  // stranger afterwards.
  const Invite live = host->invites.create_invite(net.now(), {InviteTarget::Live, target}).value();
  ASSERT_TRUE(dave->redemptions.join_live_link(net.now(), live.to_link(), [](const IdentityKey&) { return false; }));
  ASSERT_TRUE(await_session(host, dave));
  net.run_for(10s);

  // After a restart the answers have to come from the store, where exactly the two approved
  // joiners have an entry.
  host.restart();
  for (const SimClient* kept : {&bob, &erin}) EXPECT_TRUE(host->protect.may_reveal_ip(kept->key(), true));
  for (const SimClient* stranger : {&carol, &dave}) EXPECT_FALSE(host->protect.may_reveal_ip(stranger->key(), true));
  EXPECT_THAT(host.store.list_prefix("ipnear/"),
              UnorderedElementsAre("ipnear/" + bob.key().hex(), "ipnear/" + erin.key().hex()));
}

TEST(ProtectionAlone, TwoWhoHideInOneNetworkWithoutARelayBecomeContactsByALinkOnceTheyConsent) {
  for (const IpMode mode : {IpMode::Everyone, IpMode::Unverified}) {
    SCOPED_TRACE(to_word(mode));
    sim::Network net;
    sim::Nat& router = net.add_nat(sim::NatKind::Cone);
    SimClient alice{net, {}, &router};
    SimClient bob{net, {}, &router};
    for (SimClient* client : {&alice, &bob}) (*client)->set_ip_mode(net.now(), mode);
    const std::string link = alice.invite();
    ASSERT_TRUE(bob->redemptions.redeem_invite(net.now(), link));
    // As the page does: every question is answered yes.
    std::map<const SimClient*, std::size_t> answered;
    const bool met = net.run_until(
        [&] {
          // The condition also does the answering each time it is evaluated. The map keeps how
          // many questions each client has had answered, starting at 0: with two asked and one
          // done, only the second is handled.
          for (SimClient* client : {&alice, &bob}) {
            const auto asked = client->all<event::DirectConsentNeeded>();
            for (std::size_t& done = answered[client]; done < asked.size(); ++done)
              (*client)->set_ip_verified(net.now(), asked[done].identity, true);
          }
          return alice.is_online(bob) && bob.is_online(alice) && alice->contacts.contains(bob.key()) &&
                 bob->contacts.contains(alice.key());
        },
        1min);
    EXPECT_TRUE(met);
  }
}

TEST(ProtectionAlone, NearbyKeysAgreeOnBothSidesAndFollowProtection) {
  sim::Network net;
  SimClient alice{net};
  SimClient bob{net};
  SimClient carol{net};
  befriend(alice, bob);
  befriend(alice, carol);
  // Gives nothing when the peer is not listed, which is how a withheld key shows.
  const auto key_for = [](const SimClient& client, const IdentityKey& peer) -> std::optional<Secret<32>> {
    for (const auto& [listed, key] : client->protect.derive_nearby_keys()) {
      if (listed == peer) return key;
    }
    return std::nullopt;
  };
  ASSERT_EQ(alice->protect.derive_nearby_keys().size(), 2U);
  const auto shared = key_for(alice, bob.key());
  ASSERT_TRUE(shared);
  // Both ends derive the same key without exchanging it here, and Carol's key for Alice is another
  // one, so a key belongs to a pair.
  EXPECT_TRUE(key_for(bob, alice.key()) == shared);
  EXPECT_FALSE(key_for(carol, alice.key()) == shared);

  alice->set_ip_mode(net.now(), IpMode::Everyone);
  EXPECT_TRUE(alice->protect.derive_nearby_keys().empty());
  // Only consent marked nearby brings a peer back into the list, with the same key as before.
  // Carol's plain consent does not, hence one entry and not two.
  alice->set_ip_consent(net.now(), bob.key(), {.nearby = true, .grant = true});
  alice->set_ip_consent(net.now(), carol.key(), {.grant = true});
  EXPECT_EQ(alice->protect.derive_nearby_keys().size(), 1U);
  EXPECT_TRUE(key_for(alice, bob.key()) == shared);

  // Blocking outweighs the consent Bob still has.
  alice->set_blocked(net.now(), bob.key(), true);
  EXPECT_TRUE(alice->protect.derive_nearby_keys().empty());

  const OfflineKeys mine = offline_keys(*alice);
  EXPECT_EQ(mine.own, alice.key());
  // The secret handed out is the seed of the identity key: deriving from it gives Alice's public
  // key again.
  EXPECT_EQ(crypto::SigningKey::from_seed(mine.own_secret).public_key(), alice.key());
}

}  // namespace
}  // namespace tvq
