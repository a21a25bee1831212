/*
 * Tests the handshake and the sessions it opens, from the bytes on the wire to the behaviour under
 * loss, forgery, replay and floods. Most tests dial with the fixture's PSK, let the network run,
 * and then compare events, connection counts and pending responses on both nodes. Where a single
 * packet matters, it is taken from a node's output and handed to the other by answers(), which
 * keeps it off the network.
 */
#include "node_fixture.hpp"

namespace tvq::test {
namespace {

using node::PacketKind;
using NodeSession = NodeTest;

// Overwrites the eight bytes after the header, so the packet must be at least header_size + 8
// bytes long.
Bytes with_connection_id(Bytes packet, std::uint64_t id) {
  std::ranges::copy(big_endian(id), packet.begin() + node::header_size);
  return packet;
}

TEST_F(NodeSession, BothEndsAgreeAndEachAddressesTheOthersId) {
  record();
  const auto [at_alice, at_bob] = connect(alice, bob);
  network.run_for(5s);
  const auto first = alice.all<node::SessionUp>().at(0);
  const auto second = bob.all<node::SessionUp>().at(0);
  EXPECT_EQ(std::tuple(first.peer, first.psk_id, first.initiator), std::tuple(bob.key(), psk_id, true));
  EXPECT_EQ(std::tuple(second.peer, second.psk_id, second.initiator), std::tuple(alice.key(), psk_id, false));
  EXPECT_TRUE(first.exporter == second.exporter && first.transcript == second.transcript);
  EXPECT_EQ(alice.events.size(), 1U) << "the confirmation is not passed on";

  const auto id = [](ConnectionId value) { return big_endian(std::to_underlying(value)); };
  ASSERT_EQ(wire.size(), 5U) << "nothing is sent twice";
  // The nonce starts at byte 10, after 2 bytes of header and 8 of connection id. The 16-byte tag
  // after it depends on both PSK and nonce, so it differs from one initiation to the next.
  const ByteView nonce = ByteView{wire[0].bytes}.subspan(10, 16);
  EXPECT_TRUE(starts_with(wire[0].bytes,
                          concat(unhex("0101"), id(at_alice), nonce, crypto::hkdf16("tvq/v2/psk-tag", psk, nonce))));
  // The response names the receiver's id first and then bob's own; the packets after it carry only
  // the id of whoever receives them.
  EXPECT_TRUE(starts_with(wire[1].bytes, concat(unhex("0102"), id(at_alice), id(at_bob))));
  EXPECT_TRUE(starts_with(wire[2].bytes, concat(unhex("0103"), id(at_bob))));
  EXPECT_TRUE(starts_with(wire[3].bytes, concat(unhex("0110"), id(at_alice))));
  EXPECT_TRUE(starts_with(wire[4].bytes, concat(unhex("0110"), id(at_bob))));
}

TEST_F(NodeSession, DataSurvivesLossReorderingAndAChangeOfAddress) {
  network.set_default_link(rough_link);
  const auto ids = connect(alice, bob);
  // Alice moves to a new address in the middle of the transfer, without telling bob. He has to
  // notice it from her packets and report it once.
  expect_transfer(alice, bob, ids, [&] { network.attach(alice, network.new_address()); });
  EXPECT_EQ(bob.node.connection_peer(ids.second), alice.path());
  EXPECT_EQ(bob.count<conn::PathChanged>(), 1U);
}

TEST_F(NodeSession, TheFirstPacketOfEveryKindMayBeLost) {
  std::set<std::uint8_t> seen;
  // insert() reports true for a kind not seen before, and the negation makes the tap drop that
  // packet. Later ones of the same kind pass.
  network.set_tap([&](const sim::Packet& packet) { return !seen.insert(packet.bytes[1]).second; });
  expect_transfer(alice, bob, connect(alice, bob));
  EXPECT_EQ(bob.node.connection_count(), 1U);
  EXPECT_EQ(bob.node.pending_responses(), 0U);
}

TEST_F(NodeSession, AWrongPskMeetsSilenceAndTheInitiatorGivesUp) {
  record();
  // Set before dial(), whose try_emplace then leaves this wrong secret in place.
  bob.node.psks()[psk_id] = {random.bytes32()};
  dial(alice, bob);
  EXPECT_TRUE(alice.node.knows_address(bob.path(), psk_id));
  ASSERT_TRUE(network.run_until([&] { return alice.count<node::HandshakeFailed>() == 1; }));

  std::vector<std::uint64_t> times;
  for (const sim::Packet& packet : wire) times.push_back(to_millis(packet.sent - start_time));
  // The waits are 300, 1200, 2400, 4800 and then 9600 ms each time. After the eighth packet at
  // 37,500 ms one more wait of 9600 ms leads to the failure at 47,100 ms.
  EXPECT_EQ(times, (std::vector<std::uint64_t>{0, 300, 1500, 3900, 8700, 18'300, 27'900, 37'500}));
  EXPECT_EQ(now() - start_time, 47'100ms);
  EXPECT_FALSE(ever_sent(bob.address(), alice.address()));
  // Bob records the refusal for himself only; alice is sent nothing.
  EXPECT_EQ(bob.all<node::HandshakeRefused>().at(0).word(), "unknown");
  EXPECT_EQ(earliest(alice.node.next_timer(), bob.node.next_timer()), std::nullopt);
}

TEST_F(NodeSession, AnImpostorWithThePskLearnsNothingOfTheInitiator) {
  record();
  bob.node.psks()[psk_id] = {psk};
  // The packets go to bob, but alice expects the relay's key.
  alice.node.start_handshake(now(), bob.path(), psk_id, psk, relay.key());
  network.run_for(60s);
  EXPECT_EQ(alice.count<node::HandshakeFailed>(), 1U);
  // Only the initiation and bob's response were sent. Alice gives up on seeing the wrong key,
  // before the packet that would complete the handshake.
  EXPECT_EQ(wire.size(), 2U);
  EXPECT_EQ(alice.node.connection_count() + bob.node.connection_count() + bob.node.pending_responses(), 0U);
}

TEST_F(NodeSession, ForgedAndReplayedPacketsChangeNothing) {
  // A damaged copy of every packet after the first arrives ahead of the genuine one.
  network.set_tap([&](const sim::Packet& packet) {
    Bytes forged = packet.bytes;
    forged.back() ^= 1;
    if (!wire.empty()) network.inject(packet.from, packet.to, forged);
    wire.push_back(packet);
    return true;
  });
  const auto ids = connect(alice, bob);
  alice.node.connection(ids.first)->send_datagram(7, bytes_of("once"));
  network.run_for(1s);
  network.set_tap({});

  // A replayed initiation draws the very response sent before, not a new one with other ids.
  EXPECT_EQ(answers(bob, alice.address(), wire[0].bytes).at(0).bytes, wire[1].bytes);
  for (const sim::Packet& packet : wire) {
    network.inject(packet.from, packet.to, packet.bytes);
    // The copy from another address would move the session's path if a replay were believed.
    network.inject(relay.address(), packet.to, packet.bytes);
  }
  // Long enough for pending responses to lapse, as the count below requires.
  network.run_for(31s);
  EXPECT_EQ(alice.events.size(), 1U);
  EXPECT_EQ(bob.events.size(), 2U);
  EXPECT_EQ(bob.count<conn::DatagramReceived>(), 1U);
  EXPECT_EQ(bob.node.pending_responses(), 0U);
  expect_transfer(alice, bob, ids);
}

TEST_F(NodeSession, ASingleUsePskOpensOneSessionEvenInARace) {
  bob.node.psks()[psk_id] = {psk, PskStatus::SingleUse, unix_seconds(now())};
  dial(alice, bob);
  // Both initiations are under way before either session is up, so the key is still unused when
  // they arrive.
  dial(relay, bob);
  network.run_for(1s);
  EXPECT_EQ(bob.all<node::HandshakeRefused>().at(0).word(), "used");

  SimNode latecomer{network};
  // dial() does not replace an entry that exists, so the latecomer meets the spent key and not a
  // fresh one.
  dial(latecomer, bob);
  network.run_for(1s);
  const auto refusal = latecomer.all<node::RefusalReceived>().at(0);
  EXPECT_EQ(std::tuple(refusal.word(), refusal.psk_id, refusal.expected_peer),
            std::tuple("used_up", psk_id, bob.key()));
  EXPECT_EQ(bob.count<node::SessionUp>(), 1U);
  EXPECT_EQ(bob.node.connection_count(), 1U);
}

TEST_F(NodeSession, RemovingOrCancellingAKeyStopsItsHandshakes) {
  dial(alice, bob);
  ASSERT_TRUE(network.run_until([&] { return bob.node.pending_responses() == 1; }));
  // The response is still pending when its key goes, and completing it must no longer open a
  // session.
  bob.node.psks().clear();
  dial(relay, alice);
  relay.node.cancel_handshakes(psk_id);
  network.run_for(60s);
  EXPECT_TRUE(bob.events.empty());
  EXPECT_TRUE(relay.events.empty());
}

TEST_F(NodeSession, ARefusalCountsOnlyFromThePathOfTheInitiation) {
  const auto id = big_endian(std::to_underlying(dial(alice, bob)));
  answers(alice, relay.address(), concat(unhex("0106"), id, unhex("01")));
  // The codes that must be ignored come first, so "busy" as the only event shows that just the
  // last one, 03, was accepted.
  for (const char* code : {"", "00", "04", "03"}) answers(alice, bob.address(), concat(unhex("0106"), id, unhex(code)));
  ASSERT_EQ(alice.events.size(), 1U);
  EXPECT_EQ(alice.all<node::RefusalReceived>().at(0).word(), "busy");
}

TEST(PskEntry, InvitesExpireAndAreRationed) {
  const UnixSeconds expiry = unix_seconds(start_time);
  PskEntry single{.status = PskStatus::SingleUse, .time = expiry};
  // An invite is still accepted up to 300 s after its expiry time, and refused from exactly 300 s
  // on.
  EXPECT_EQ(admit_initiation(single, start_time + 299s), std::nullopt);
  EXPECT_EQ(admit_initiation(single, start_time + 300s), RefusalCode::Expired);

  PskEntry limited{.status = PskStatus::Limited, .time = expiry};
  // Sixty initiations fit into one minute. The next is refused at 59 s and admitted at 60 s, when
  // the first ones no longer count.
  for (int i = 0; i < 60; ++i) ASSERT_EQ(admit_initiation(limited, start_time), std::nullopt);
  EXPECT_EQ(admit_initiation(limited, start_time + 59s), RefusalCode::Rate);
  EXPECT_EQ(admit_initiation(limited, start_time + 60s), std::nullopt);
  EXPECT_EQ(admit_initiation(limited, start_time + 24h), RefusalCode::Expired);
}

TEST_F(NodeSession, AFloodFromForgedSourcesMeetsCookiesWhileARealPeerGetsIn) {
  dial(relay, bob);
  const Bytes captured = outgoing(relay).at(0).bytes;
  // Stops the relay from repeating its initiation, which would disturb the counts.
  relay.node.cancel_handshakes(psk_id);
  for (std::uint64_t i = 0; i < 2000; ++i) network.inject(network.new_address(), bob.address(), captured);
  network.run_for(1s);
  // 64 copies get a pending response, and the other 1936 only a cookie challenge, which takes up
  // no place.
  EXPECT_EQ(bob.node.pending_responses(), 64U);
  EXPECT_EQ(bob.node.handshake_stats().cookie_challenges, 2000U - 64);

  connect(alice, bob);
  EXPECT_LT(now() - start_time, 2s);
  EXPECT_EQ(bob.node.handshake_stats().cookies_passed, 1U);
  network.run_for(30s);
  EXPECT_EQ(bob.node.pending_responses(), 0U);
}

TEST_F(NodeSession, AFloodWithAValidCookieIsBoundedToo) {
  // With a limit of 0 even the first initiation is met with a challenge.
  SimNode busy{network, {.pending_limit = 0}};
  dial(alice, busy);
  const Bytes challenge = answers(busy, alice.address(), outgoing(alice).at(0).bytes).at(0).bytes;
  const Bytes with_cookie = answers(alice, busy.address(), challenge).at(0).bytes;
  // The cookie holds only for alice's address; from the relay's, the same packet is challenged
  // again.
  EXPECT_EQ(node::packet_kind(answers(busy, relay.address(), with_cookie).at(0).bytes), PacketKind::CookieChallenge);

  for (std::uint64_t i = 0; i < Responses::max_pending + 10; ++i) {
    // A different connection id makes each copy count as a new initiation under the same valid
    // cookie.
    answers(busy, alice.address(), with_connection_id(with_cookie, i));
  }
  EXPECT_EQ(busy.node.pending_responses(), Responses::max_pending);
  network.run_for(1ms);
  // A full table does not keep a real peer out.
  connect(bob, busy);
}

TEST_F(NodeSession, ConnectionsTakeTurnsAndEndedOnesAreDropped) {
  const std::array ids{connect(alice, bob), connect(alice, relay)};
  network.run_for(1s);
  for (const auto& id : ids) {
    for (int i = 0; i < 3; ++i) alice.node.connection(id.first)->send_datagram(7, Bytes(1000));
  }
  const auto sent = outgoing(alice);
  ASSERT_EQ(sent.size(), 6U);
  // Three datagrams wait on each connection, so taking turns means that no two packets in a row go
  // to the same peer.
  for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_NE(sent[i].to, sent[i - 1].to);

  alice.node.connection(ids[0].first)->close(2);
  network.partition({&alice}, {&relay});
  network.run_for(1s);
  EXPECT_EQ(bob.all<conn::Closed>().at(0).peer_code, 2U);
  // The one left is alice's connection to the relay, which has not yet noticed the partition.
  EXPECT_EQ(alice.node.connection_count() + bob.node.connection_count(), 1U);
  network.run_for(600s);
  // This connection ended through silence, so there is no code from the peer, unlike bob's above.
  EXPECT_EQ(alice.all<conn::Closed>().at(0).peer_code, std::nullopt);
  EXPECT_EQ(alice.node.next_timer(), std::nullopt);
}

TEST_F(NodeSession, ACompletionIsNotRepeatedOnAClosedConnection) {
  const ConnectionId id = dial(alice, bob);
  ASSERT_TRUE(network.run_until([&] { return alice.node.connection_count() == 1; }));
  alice.node.connection(id)->close(0);
  // Runs alice's timers as if a second had passed, when an unconfirmed completion would be due
  // again. The only packet out is session data.
  alice.node.maintain(now() + 1s);
  const auto sent = outgoing(alice);
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(node::packet_kind(sent[0].bytes), PacketKind::SessionData);
}

}  // namespace
}  // namespace tvq::test
