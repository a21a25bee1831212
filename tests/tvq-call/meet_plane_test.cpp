/*
 * Runs several media planes in one process and checks what each page gets, what goes over the wire
 * and which counter records a refusal. A packet enters through send_local, leaves the plane
 * through to_peers, and Meeting::route hands it to the receiving plane's on_packet, which may
 * forward it through route again before the first call returns. Delivery is therefore synchronous,
 * and the checks can follow the send directly unless hold is set. Keys, cards or stages have to be
 * in place at the receivers before the packets that need them are delivered. The last tests drive
 * the reorder buffer and the replay window alone.
 */
#include "tvq-call/media/meet_plane.hpp"

#include <gmock/gmock.h>

#include "support/call/signing.hpp"
#include "tvq/foundation/base64.hpp"
#include "tvq/transport/conn.hpp"

namespace tvq::call {
namespace {

using std::chrono::steady_clock;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

IdentityKey identity(std::uint8_t byte) {
  IdentityKey key;
  std::ranges::fill(key, byte);
  return key;
}

/// seq, kind, layer and the payload, as the page sends them.
Bytes page_packet(std::uint32_t seq, std::uint8_t kind, std::uint8_t layer, ByteView payload) {
  // The number is big-endian, and the header takes 6 bytes. On the wire and at the viewer's page
  // an 8-byte origin stands before it, which is why other code here skips 14 bytes to reach what
  // follows.
  Bytes packet{static_cast<std::uint8_t>(seq >> 24),
               static_cast<std::uint8_t>(seq >> 16),
               static_cast<std::uint8_t>(seq >> 8),
               static_cast<std::uint8_t>(seq),
               kind,
               layer};
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

Bytes payload_of(std::uint32_t seq, std::size_t size) {
  Bytes payload(size);
  // The bytes depend on the number, so a payload delivered under the wrong number shows up: for
  // seq 2 they start at 62, for seq 3 at 93. The cast wraps at 256, so numbers 256 apart share a
  // payload.
  for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(seq * 31 + i);
  return payload;
}

std::uint32_t seq_of_page(ByteView packet) { return load_big_endian<std::uint32_t>(packet.subspan(8)); }

/// Planes joined by memory: what one sends to a peer is that peer's `on_packet` at once, unless it is held back.
class Meeting {
 public:
  struct Member {
    IdentityKey id;
    std::unique_ptr<MeetPlane> plane;
    std::vector<Bytes> page;
  };

  Member& add(std::uint8_t byte) {
    // The plane's to_page callback keeps a reference to this Member, so its address must not
    // change. Holding it through a unique_ptr lets members_ grow without moving it.
    auto& member = *members_.emplace_back(std::make_unique<Member>());
    member.id = identity(byte);
    member.plane = std::make_unique<MeetPlane>(
        origin_of(member.id),
        MeetPlane::Output{
            .to_peers = [this, from = member.id](std::vector<IdentityKey> peers,
                                                 Bytes packet) { route(from, peers, packet); },
            .to_page = [&member](ByteView packet) { member.page.emplace_back(packet.begin(), packet.end()); }});
    return member;
  }

  /// Every copy goes through here; a wire that is longer than a connection datagram is lost, as it is between
  /// engines.
  void route(const IdentityKey& from, const std::vector<IdentityKey>& peers,
             Bytes packet) {  // a copy: it may be on the wire
    largest = std::max(largest, packet.size());
    for (const IdentityKey& to : peers) {
      // Recorded before the size check, the tampering and the hold, so a test can pick up the
      // plain packet from wire even when no member receives it. Some tests address identities that
      // were never added for just this purpose.
      wire.push_back(packet);
      if (packet.size() > Connection::max_datagram_size) continue;
      // Tampering happens on each hop, to a copy of its own, so a packet that a forwarder sends on
      // would be changed again.
      Bytes copy = tamper ? tamper(packet) : packet;
      if (hold) {
        held.emplace_back(from, to, std::move(copy));
        continue;
      }
      // Every member with the id gets the packet. Two may share one, as when a test adds a second
      // plane for the same publisher.
      for (auto& member : members_) {
        if (member->id == to) member->plane->on_packet(from, copy, steady_clock::now());
      }
    }
  }

  void release() {
    // Both steps come before the first delivery: a forwarder reacts inside on_packet by calling
    // route, and its packets must go straight on instead of being appended to the list that is
    // being walked.
    hold = false;
    for (auto& [from, to, packet] : std::exchange(held, {})) route_one(from, to, packet);
  }

  std::function<Bytes(Bytes)> tamper;
  bool hold = false;
  std::size_t largest = 0;
  std::vector<Bytes> wire;

 private:
  // Delivers without passing through route, since a held packet has already been recorded in wire
  // and tampered with once.
  void route_one(const IdentityKey& from, const IdentityKey& to, const Bytes& packet) {
    for (auto& member : members_) {
      if (member->id == to) member->plane->on_packet(from, packet, steady_clock::now());
    }
  }

  std::vector<std::unique_ptr<Member>> members_;
  std::vector<std::tuple<IdentityKey, IdentityKey, Bytes>> held;
};

MediaPeers peers_of(std::initializer_list<IdentityKey> ids) {
  MediaPeers peers;
  for (const IdentityKey& id : ids) peers[id] = {};
  return peers;
}

/// A publisher, a forwarder and a viewer who only watches, with the publisher on the card.
class Chain : public testing::Test {
 protected:
  // The links form a line, a to b to c, with none between a and c, so whatever c shows has passed
  // through b. The card's sender_index must equal the one in kid, here 1, or the packets are
  // refused.
  void SetUp() override {
    a.plane->set_peers(peers_of({b.id}));
    b.plane->set_peers(peers_of({a.id, c.id}));
    c.plane->set_peers(peers_of({b.id}));
    a.plane->set_send_key(test::base_key(1), kid, host);
    const MediaCard card{{origin_of(a.id), {.sender_index = 1, .key = host.public_key()}}};
    for (Meeting::Member* member : {&b, &c}) {
      member->plane->set_card(card);
      const ReceiveKey key{.origin = origin_of(a.id), .base_key = test::base_key(1), .kid = kid};
      member->plane->set_receive_keys({&key, 1});
    }
  }

  /// What the viewer's page should get for the page packet.
  [[nodiscard]] Bytes seen_by_viewer(ByteView page) const {
    Bytes packet(8);
    std::ranges::copy(origin_of(a.id), packet.begin());
    packet.insert(packet.end(), page.begin(), page.end());
    return packet;
  }

  static constexpr std::uint64_t kid = sframe_kid(1, 0);
  CallIdentity host = test::call_identity(1);
  // Must be declared before a, b and c: members are initialised in order of declaration, and
  // theirs call meeting.add.
  Meeting meeting;
  Meeting::Member& a = meeting.add(0xa0);
  Meeting::Member& b = meeting.add(0xb0);
  Meeting::Member& c = meeting.add(0xc0);
};

TEST_F(Chain, FullSignedPacketsReachAViewerWhoOnlyWatchesInOrder) {
  std::vector<Bytes> expected;
  for (std::uint32_t seq = 0; seq < 20; ++seq) {
    const Bytes page = page_packet(seq, 1, 0, payload_of(seq, max_media_payload));
    // Pins the largest page packet: a full payload plus the 6-byte header leaves exactly the room
    // for a signature within a loopback datagram.
    ASSERT_EQ(page.size(), max_loopback_datagram - media_signature_bytes);
    EXPECT_EQ(a.plane->send_local(page), 1U);
    expected.push_back(seen_by_viewer(page));
  }
  EXPECT_LE(meeting.largest, Connection::max_datagram_size) << "a full packet, sealed and signed, still fits";
  EXPECT_THAT(c.page, ElementsAreArray(expected));
  EXPECT_EQ(a.plane->stats().sent, 20U) << "each copy counts once";
  EXPECT_EQ(b.plane->stats().forwarded, 20U);
  EXPECT_EQ(c.plane->stats().delivered, 20U);
  EXPECT_EQ(c.plane->stats().card_bad_sig + c.plane->stats().decrypt_fail, 0U);
}

TEST_F(Chain, TamperingAndRepeatsAreCounted) {
  const Bytes page = page_packet(0, 1, 0, payload_of(0, 100));
  meeting.tamper = [](Bytes packet) {
    // Byte 20 lies behind the 14 clear header bytes. The forwarder finds the bad signature itself,
    // so the viewer gets nothing to refuse.
    packet[20] ^= 1;
    return packet;
  };
  a.plane->send_local(page);
  EXPECT_EQ(b.plane->stats().card_bad_sig, 1U);
  EXPECT_THAT(c.page, IsEmpty());

  meeting.tamper = nullptr;
  a.plane->send_local(page_packet(1, 1, 0, payload_of(1, 100)));
  // Forwarding runs inside send_local, so the last wire entry is the copy from b to c and not the
  // one from a to b. Handing it to b as if from a makes it a repeat.
  const Bytes sent = meeting.wire.back();
  meeting.route(a.id, {b.id}, sent);
  EXPECT_EQ(b.plane->stats().dup, 1U);
  EXPECT_EQ(c.plane->stats().delivered, 1U);

  // A packet that the forwarder signs as the publisher's is still refused.
  Bytes forged = unsigned_view(sent);
  sign_packet(test::call_identity(9), forged);
  // Byte 11 is the low byte of the sequence number, after 8 bytes of origin. The number 7 is new
  // to the viewer, so the refusal cannot be put down to a repeat.
  forged[11] = 7;
  meeting.route(b.id, {c.id}, forged);
  EXPECT_EQ(c.plane->stats().card_bad_sig, 1U);
}

TEST_F(Chain, PlaysAcrossAKeyChange) {
  a.plane->send_local(page_packet(0, 0, 0, payload_of(0, 50)));
  meeting.hold = true;
  a.plane->send_local(page_packet(1, 0, 0, payload_of(1, 50)));  // still on its way under the old key
  const std::uint64_t next_kid = sframe_kid(1, 1);
  a.plane->set_send_key(test::base_key(2), next_kid, host);
  for (Meeting::Member* member : {&b, &c}) {
    const ReceiveKey key{.origin = origin_of(a.id), .base_key = test::base_key(2), .kid = next_kid};
    // The call names the new key alone, yet the old one must go on opening packets: number 1 is
    // still held on its way to b, and is released after this.
    member->plane->set_receive_keys({&key, 1});
  }
  meeting.release();
  a.plane->send_local(page_packet(2, 0, 0, payload_of(2, 50)));
  ASSERT_EQ(c.page.size(), 3U);
  EXPECT_EQ(c.page[1], seen_by_viewer(page_packet(1, 0, 0, payload_of(1, 50))));
  EXPECT_EQ(c.page[2], seen_by_viewer(page_packet(2, 0, 0, payload_of(2, 50))));
  EXPECT_EQ(c.plane->stats().decrypt_fail, 0U);
}

TEST_F(Chain, TheCardRefusesWhatItDoesNotName) {
  MediaCard card{{origin_of(a.id), {.sender_index = 2, .key = host.public_key()}}};
  // Only the viewer's card changes, so b still forwards. The packet's key id says sender 1 where
  // the card says 2, which counts as card_kid; an origin that is missing from the card counts as
  // card_unknown.
  c.plane->set_card(card);
  a.plane->send_local(page_packet(0, 0, 0, {}));
  EXPECT_EQ(c.plane->stats().card_kid, 1U);

  card = {{origin_of(b.id), {.sender_index = 1, .key = host.public_key()}}};
  c.plane->set_card(card);
  a.plane->send_local(page_packet(1, 0, 0, {}));
  EXPECT_EQ(c.plane->stats().card_unknown, 1U);

  card = {{origin_of(a.id), {.sender_index = 1, .key = host.public_key()}}};
  c.plane->set_card(card);
  a.plane->set_send_key(test::base_key(1), kid, std::nullopt);
  a.plane->send_local(page_packet(2, 0, 0, {}));
  EXPECT_EQ(b.plane->stats().card_unsigned, 1U) << "the forwarder drops it already";
}

TEST_F(Chain, AReloadedPageCarriesOnWhereTheOldOneStopped) {
  for (std::uint32_t seq = 0; seq < 5; ++seq) a.plane->send_local(page_packet(seq, 0, 0, payload_of(seq, 20)));
  // The reloaded page counts from 0 again, and the plane shifts its numbers to follow the last one
  // sent: after 0 to 4, the page's 0, 1 and 2 go out as 5, 6 and 7.
  a.plane->restart_page();
  for (std::uint32_t seq = 0; seq < 3; ++seq) a.plane->send_local(page_packet(seq, 0, 0, payload_of(seq, 20)));
  ASSERT_EQ(c.page.size(), 8U);
  EXPECT_EQ(seq_of_page(c.page.back()), 7U);
  EXPECT_EQ(Bytes(c.page.back().begin() + 14, c.page.back().end()), payload_of(2, 20));
  // The same page may open the plane again and carry on: it leaves no gap either.
  a.plane->restart_page();
  // The page goes on with its own 3 here instead of starting over, and it still becomes 8: the
  // first number after a restart is mapped to the next one free, whatever it is.
  a.plane->send_local(page_packet(3, 0, 0, {}));
  EXPECT_EQ(seq_of_page(c.page.back()), 8U);
  EXPECT_EQ(c.plane->stats().dup + c.plane->stats().replayed + c.plane->stats().skipped, 0U);

  // A plane opened anew goes on from the number that the closed one had reached.
  Meeting::Member& again = meeting.add(0xa0);
  again.plane->resume_seq(a.plane->next_seq());
  again.plane->set_peers(peers_of({b.id}));
  // The new plane has a new frame counter starting at 0, so it needs a new key id. Under the old
  // one its first counter would be a value the viewer has already seen.
  again.plane->set_send_key(test::base_key(1), sframe_kid(1, 1), host);
  const ReceiveKey key{.origin = origin_of(a.id), .base_key = test::base_key(1), .kid = sframe_kid(1, 1)};
  // Only the viewer gets this key. The forwarder checks the signature against the card and passes
  // the packet on without being able to open it.
  c.plane->set_receive_keys({&key, 1});
  again.plane->send_local(page_packet(0, 0, 0, {}));
  ASSERT_EQ(c.page.size(), 10U);
  EXPECT_EQ(seq_of_page(c.page.back()), 9U);
}

TEST_F(Chain, APublisherStartedAfreshIsNotTakenForAReplay) {
  // Longer than the duplicate memory, so that the second run's numbers meet the first run's still held.
  constexpr std::uint32_t run = MeetPlane::duplicate_memory + 1000;
  for (std::uint32_t seq = 0; seq < run; ++seq) a.plane->send_local(page_packet(seq, 0, 0, payload_of(seq, 8)));
  // Each packet leaves two wire entries, a to b and then b to c, so index 5 is the forwarded copy
  // of packet 2.
  const Bytes early = meeting.wire.at(5);
  // The old run's last packet never arrived: its key's window would still take it.
  meeting.hold = true;
  a.plane->send_local(page_packet(run, 0, 0, payload_of(run, 8)));
  meeting.hold = false;
  // While hold is set nothing reaches b, so the last entry is the copy from a. It stays in the
  // held list, which this test never releases.
  const Bytes unseen = meeting.wire.back();
  // The program starts again: a new plane numbers from the start, under the key of the epoch it joined.
  Meeting::Member& again = meeting.add(0xa0);
  again.plane->set_peers(peers_of({b.id}));
  // No resume_seq here, so the numbers start at 0 again and repeat those of the first run, for the
  // same origin. The new key id is what tells the runs apart, at the forwarder's duplicate check
  // as well as at the viewer.
  again.plane->set_send_key(test::base_key(2), sframe_kid(1, 1), host);
  const ReceiveKey key{.origin = origin_of(a.id), .base_key = test::base_key(2), .kid = sframe_kid(1, 1)};
  for (Meeting::Member* member : {&b, &c}) member->plane->set_receive_keys({&key, 1});
  for (std::uint32_t seq = 0; seq < run; ++seq) again.plane->send_local(page_packet(seq, 0, 0, payload_of(seq, 8)));
  EXPECT_EQ(b.plane->stats().forwarded, 2 * run);
  EXPECT_EQ(c.plane->stats().delivered, 2 * run);
  EXPECT_EQ(seq_of_page(c.page.back()), run - 1);
  EXPECT_EQ(c.plane->stats().dup + c.plane->stats().replayed + c.plane->stats().skipped, 0U);

  // What the old run sent, played again, is still refused, and it leaves the new run's order alone.
  meeting.route(b.id, {c.id}, early);
  EXPECT_EQ(c.plane->stats().replayed, 1U);
  again.plane->send_local(page_packet(run, 0, 0, payload_of(run, 8)));
  EXPECT_EQ(c.plane->stats().delivered, 2 * run + 1);
  EXPECT_EQ(seq_of_page(c.page.back()), run);

  // Nor does a packet of the old run that was never delivered, under the old key still held, far behind the new
  // numbers: only the newest key begins a new order, so the old run cannot be played in between.
  for (std::uint32_t seq = run + 1; seq <= run + 200; ++seq) {
    again.plane->send_local(page_packet(seq, 0, 0, payload_of(seq, 8)));
  }
  meeting.route(b.id, {c.id}, unseen);
  again.plane->send_local(page_packet(run + 201, 0, 0, payload_of(run + 201, 8)));
  // The count leaves no room for the old packet: 2 * run from the two runs, one for number run,
  // 200 from the loop and one for run + 201.
  EXPECT_EQ(c.plane->stats().delivered, 2 * run + 202);
  EXPECT_EQ(seq_of_page(c.page.back()), run + 201);
  EXPECT_EQ(c.plane->stats().skipped, 0U);
}

TEST(MeetPlane, TheTreeAndThePageKeepTheirOwnPeers) {
  Meeting meeting;
  auto& a = meeting.add(1);
  auto& b = meeting.add(2);
  auto& c = meeting.add(3);
  a.plane->set_peers(peers_of({b.id}));
  a.plane->set_tree_peers(peers_of({c.id}));
  // Setting the page's peers a second time must not clear the tree's: the packet below still goes
  // to two peers. No key or card is set in this test, and packets pass all the same.
  a.plane->set_peers(peers_of({b.id}));
  for (auto* member : {&b, &c}) member->plane->set_peers(peers_of({a.id}));
  EXPECT_EQ(a.plane->send_local(page_packet(0, 0, 0, Bytes{42})), 2U);
  EXPECT_EQ(b.page.size(), 1U);
  EXPECT_EQ(c.page.size(), 1U);
  EXPECT_TRUE(c.plane->last_heard(a.id));

  // A peer in neither table is heard by nobody.
  meeting.route(identity(9), {c.id}, meeting.wire.back());
  EXPECT_EQ(c.page.size(), 1U);
  EXPECT_FALSE(c.plane->last_heard(identity(9)));
}

TEST(MeetPlane, PeersTakeOnlyWhatTheirFiltersLet) {
  Meeting meeting;
  auto& a = meeting.add(1);
  MediaPeers peers;
  // Absent tiles let every origin's video through, an empty set none. Audio therefore goes to
  // peers 3 and 4, layer 2 video to peer 2 alone, and the layer 0 screen to 2 and 3: 5 copies sent
  // and 4 filtered out of 9.
  peers[identity(2)] = {.tiles = std::nullopt, .max_layer = 255, .audio = false};
  peers[identity(3)] = {.tiles = std::nullopt, .max_layer = 1, .audio = true};
  peers[identity(4)] = {.tiles = std::set<Origin>{}, .max_layer = 255, .audio = true};
  a.plane->set_peers(peers);
  EXPECT_EQ(a.plane->send_local(page_packet(0, 0, 0, {})), 2U) << "audio";
  EXPECT_EQ(a.plane->send_local(page_packet(1, 1, 2, {})), 1U) << "video, layer 2";
  EXPECT_EQ(a.plane->send_local(page_packet(2, 2, 0, {})), 2U) << "screen, layer 0";
  EXPECT_EQ(a.plane->stats().filtered, 4U);
  EXPECT_EQ(a.plane->stats().sent, 5U);
  // Five bytes are one short of the page header, and the next packet is one byte over the limit;
  // neither goes to any peer.
  EXPECT_EQ(a.plane->send_local(Bytes(5)), 0U);
  EXPECT_EQ(a.plane->send_local(Bytes(max_loopback_datagram + 1)), 0U);
}

TEST(MeetPlane, SendKeyCountersContinueOnlyForTheSameKey) {
  Meeting meeting;
  auto& a = meeting.add(1);
  a.plane->set_peers(peers_of({identity(2)}));
  const auto counter = [&] { return sframe_decode_header(ByteView{meeting.wire.back()}.subspan(14))->counter; };
  a.plane->set_send_key(test::base_key(1), 5, std::nullopt);
  a.plane->send_local(page_packet(0, 0, 0, {}));
  // Setting the same key and id again must not restart the counter. SFrame derives the nonce from
  // it, so starting over at 0 would use a nonce twice under one key.
  a.plane->set_send_key(test::base_key(1), 5, std::nullopt);
  a.plane->send_local(page_packet(1, 0, 0, {}));
  EXPECT_EQ(counter(), 1U);
  a.plane->set_send_key(test::base_key(1), 6, std::nullopt);
  a.plane->send_local(page_packet(2, 0, 0, {}));
  EXPECT_EQ(counter(), 0U);
}

TEST(EdgeViewer, OpensAndChecksWhatItsStageNamesBySenderIndex) {
  Meeting meeting;
  auto& source = meeting.add(1);
  auto& viewer = meeting.add(2);
  const CallIdentity host = test::call_identity(1);
  source.plane->set_peers(peers_of({viewer.id}));
  source.plane->set_send_key(test::base_key(2), sframe_kid(1, 3), host);
  viewer.plane->set_tree_peers(tree_media_peers({.children = {}, .parent = source.id.hex()}));

  // Keys are nested by epoch and then by sender index, so sframe_kid(1, 3) finds its key under 3
  // and then 1.
  edge_output::Stage stage{.content = test::stage_of(host, 1), .keys = {{3, {{1, test::base_key(2)}}}}};
  stage.content.publishers[0].sender_index = 1;
  viewer.plane->set_stage(stage);
  const Bytes first = page_packet(0, 1, 0, payload_of(0, 300));
  source.plane->send_local(first);
  ASSERT_EQ(viewer.page.size(), 1U);
  EXPECT_EQ(Bytes(viewer.page[0].begin() + 8, viewer.page[0].end()), first);

  // A new epoch while a packet of the old one is on its way: both open. An epoch made up under the same key id
  // as the old one is not taken for it.
  meeting.hold = true;
  source.plane->send_local(page_packet(1, 1, 0, payload_of(1, 300)));
  source.plane->set_send_key(test::base_key(4), sframe_kid(1, 4), host);
  stage.keys[4] = {{1, test::base_key(4)}};
  // Epoch 259 has the same low byte as epoch 3, and so the same key id. The packet held back must
  // still open with epoch 3's key, and 259 must not appear among the opened epochs.
  stage.keys[3 + 256] = {{1, test::base_key(9)}};
  viewer.plane->set_stage(stage);
  meeting.release();
  source.plane->send_local(page_packet(2, 1, 0, payload_of(2, 300)));
  EXPECT_EQ(viewer.page.size(), 3U);
  EXPECT_EQ(viewer.plane->stats().decrypt_fail, 0U);
  std::vector<std::int64_t> opened;
  for (const auto& [epoch, at] : viewer.plane->stage_epochs_opened()) opened.push_back(epoch);
  EXPECT_THAT(opened, ElementsAre(3, 4));

  // What the stage does not vouch for is not heard from the parent either.
  const auto heard = viewer.plane->last_heard(source.id);
  ASSERT_TRUE(heard);
  source.plane->set_send_key(test::base_key(4), sframe_kid(1, 4), test::call_identity(7));
  source.plane->send_local(page_packet(3, 1, 0, {}));
  EXPECT_EQ(viewer.plane->stats().card_bad_sig, 1U);
  source.plane->set_send_key(test::base_key(4), sframe_kid(2, 4), host);
  source.plane->send_local(page_packet(4, 1, 0, {}));
  EXPECT_EQ(viewer.plane->stats().card_unknown, 1U);
  source.plane->set_send_key(test::base_key(4), sframe_kid(1, 4), std::nullopt);
  source.plane->send_local(page_packet(5, 1, 0, {}));
  EXPECT_EQ(viewer.plane->stats().card_unsigned, 1U);
  EXPECT_EQ(viewer.page.size(), 3U);
  EXPECT_EQ(viewer.plane->last_heard(source.id), heard);
}

TEST(EdgeViewer, APublisherSignsForItsOwnOriginAlone) {
  Meeting meeting;
  auto& first = meeting.add(1);
  auto& second = meeting.add(2);
  auto& viewer = meeting.add(3);
  const CallIdentity first_key = test::call_identity(1), second_key = test::call_identity(2);
  first.plane->set_peers(peers_of({viewer.id}));
  second.plane->set_peers(peers_of({viewer.id}));
  viewer.plane->set_peers(peers_of({first.id, second.id}));
  first.plane->set_send_key(test::base_key(2), sframe_kid(1, 3), first_key);
  second.plane->set_send_key(test::base_key(3), sframe_kid(2, 3), second_key);
  edge_output::Stage stage{.content = test::stage_of(first_key, 1),
                           .keys = {{3, {{1, test::base_key(2)}, {2, test::base_key(3)}}}}};
  stage.content.publishers[0].sender_index = 1;
  stage.content.publishers.push_back(
      {.id = second_key.id(), .sender_index = 2, .signing_key = base64_encode(second_key.public_key())});
  viewer.plane->set_stage(stage);

  // Each signs a packet of its own under an origin that is not its own.
  const auto forge = [&](Meeting::Member& publisher, const CallIdentity& key, const Origin& origin, std::uint32_t seq) {
    // The only peer is an identity that is not in the meeting, so the packet is sealed and lands
    // in wire but nobody receives it. It can then be given another origin, signed afresh and
    // routed by hand.
    publisher.plane->set_peers(peers_of({identity(8)}));  // nobody
    publisher.plane->send_local(page_packet(seq, 0, 0, payload_of(seq, 30)));
    publisher.plane->set_peers(peers_of({viewer.id}));
    Bytes forged = unsigned_view(meeting.wire.back());
    std::ranges::copy(origin, forged.begin());
    sign_packet(key, forged);
    meeting.route(publisher.id, {viewer.id}, forged);
  };
  first.plane->send_local(page_packet(0, 0, 0, payload_of(0, 30)));
  forge(second, second_key, origin_of(first.id), 1);
  // The forged packet used this origin and this number first. It must be refused before it marks
  // them as seen, or the genuine packet 1 would be dropped as a duplicate.
  first.plane->send_local(page_packet(1, 0, 0, payload_of(1, 30)));
  second.plane->send_local(page_packet(3, 0, 0, payload_of(3, 30)));
  forge(first, first_key, origin_of(identity(9)), 4);
  EXPECT_EQ(viewer.plane->stats().card_kid, 2U);
  EXPECT_EQ(viewer.plane->stats().dup, 0U);
  std::vector<std::pair<std::uint8_t, std::uint32_t>> shown;
  for (const Bytes& packet : viewer.page) shown.emplace_back(packet[0], seq_of_page(packet));
  EXPECT_THAT(shown, ElementsAre(std::pair{1, 0}, std::pair{1, 1}, std::pair{2, 3}));

  // Off the stage, a publisher's origin is free again.
  stage.content.publishers.pop_back();
  viewer.plane->set_stage(stage);
  // Two publishers were shown before; the one removed from the stage must give up its place in the
  // ordering state.
  EXPECT_EQ(viewer.plane->ordered_origins(), 1U);
}

TEST(MeetPlane, OrdersABoundedNumberOfPublishersAndOnlyThoseOnTheCard) {
  Meeting meeting;
  auto& viewer = meeting.add(1);
  const IdentityKey peer = identity(2);
  viewer.plane->set_peers(peers_of({peer}));
  for (std::uint32_t made_up = 0; made_up < 3 * MeetPlane::max_origins; ++made_up) {
    Bytes packet = page_packet(made_up, 0, 0, {});
    packet.insert(packet.begin(),
                  {0xee, 0, 0, 0, static_cast<std::uint8_t>(made_up >> 8), static_cast<std::uint8_t>(made_up), 0, 0});
    viewer.plane->on_packet(peer, packet, steady_clock::now());
  }
  EXPECT_EQ(viewer.page.size(), 3 * MeetPlane::max_origins);
  EXPECT_EQ(viewer.plane->ordered_origins(), MeetPlane::max_origins);
  viewer.plane->set_card({{origin_of(identity(3)), {.sender_index = 1, .key = test::call_identity(1).public_key()}}});
  EXPECT_EQ(viewer.plane->ordered_origins(), 0U);
}

TEST(EdgeViewer, TheTreeMakesPeersBySlot) {
  const edge_output::Links links{.children = {{identity(1).hex(), SlotKind::Full},
                                              {identity(2).hex(), SlotKind::Low},
                                              {identity(3).hex(), SlotKind::Audio},
                                              {identity(4).hex().substr(1), SlotKind::Full}},
                                 .parent = identity(5).hex()};
  // The fourth child's hex is one digit short, so it is left out without harm to the others. The
  // parent is a peer to which no media goes, but it has to be in the table for its packets to be
  // heard.
  const MediaPeers peers = tree_media_peers(links);
  EXPECT_EQ(peers.size(), 4U);
  EXPECT_EQ(peers.at(identity(1)), (MediaPeer{.tiles = std::nullopt, .max_layer = 2, .audio = true}));
  EXPECT_EQ(peers.at(identity(2)), (MediaPeer{.tiles = std::nullopt, .max_layer = 0, .audio = true}));
  EXPECT_EQ(peers.at(identity(3)), (MediaPeer{.tiles = std::set<Origin>{}, .max_layer = 0, .audio = true}));
  EXPECT_EQ(peers.at(identity(5)), (MediaPeer{.tiles = std::set<Origin>{}, .max_layer = 0, .audio = false}));
}

TEST(ReorderBuffer, HoldsSkipsAndDrops) {
  ReorderBuffer buffer;
  const auto seqs = [](const ReorderBuffer::Released& released) {
    std::vector<std::uint8_t> out;
    for (const Bytes& packet : released.packets) out.push_back(packet.at(0));
    return out;
  };
  // The first packet sets the starting point, whatever its number, so 3 comes out at once. Number
  // 5 then waits until 4 fills the gap.
  EXPECT_THAT(seqs(buffer.push(3, {3})), ElementsAre(3));
  EXPECT_THAT(seqs(buffer.push(5, {5})), IsEmpty());
  const auto released = buffer.push(4, {4});
  EXPECT_THAT(seqs(released), ElementsAre(4, 5));
  EXPECT_FALSE(released.out_of_order);
  EXPECT_THAT(seqs(buffer.push(2, {2})), IsEmpty()) << "older than the next";

  // 6 is lost: the ninth packet waiting behind it gives it up.
  for (std::uint8_t seq = 7; seq < 15; ++seq) EXPECT_THAT(seqs(buffer.push(seq, {seq})), IsEmpty());
  const auto skipped = buffer.push(15, {15});
  EXPECT_THAT(seqs(skipped), ElementsAre(7, 8, 9, 10, 11, 12, 13, 14, 15));
  EXPECT_EQ(skipped.skipped, 1U);

  ReorderBuffer wrapping;
  // Order is judged across the wrap of the 32-bit number: 0 follows 0xffffffff and is not taken
  // for an old packet.
  EXPECT_THAT(seqs(wrapping.push(0xffff'ffff, {1})), ElementsAre(1));
  EXPECT_THAT(seqs(wrapping.push(0, {2})), ElementsAre(2));
}

TEST(ReplayWindow, RefusesRepeatsAndTheFarPast) {
  ReplayWindow window;
  EXPECT_TRUE(window.accept(200));
  EXPECT_FALSE(window.accept(200));
  EXPECT_TRUE(window.accept(100));
  // The window reaches 127 back from the highest number accepted: with 200 on top, 73 is the last
  // one in and 72 is out.
  EXPECT_FALSE(window.accept(72)) << "128 behind";
  EXPECT_TRUE(window.accept(73));
  EXPECT_TRUE(window.accept(300));
  EXPECT_FALSE(window.accept(100));
  EXPECT_TRUE(window.accept(299));
  EXPECT_FALSE(window.accept(299));
  EXPECT_TRUE(window.accept(1000));
  // A jump of 700 must clear the old marks. Number 299 was marked at distance 1 from 300, and a
  // stale mark there would refuse 999, which is at distance 1 from 1000.
  EXPECT_TRUE(window.accept(999));
}

}  // namespace
}  // namespace tvq::call
