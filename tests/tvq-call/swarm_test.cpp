/*
 * Drives the segment swarm at three levels: the Swarm that schedules, serves and plays segments,
 * the SwarmMember that turns network messages into its actions, and a simulated network of a seed,
 * a relay and a viewer. Time is passed in by the tests, so limits can be checked to the
 * millisecond. What a member wants to send piles up until take_sends or release_pieces collects
 * it, so tests drain the old output before they judge the effect of a new message.
 */
#include <gmock/gmock.h>

#include "support/call/signing.hpp"
#include "support/call/swarm_network.hpp"

namespace tvq::call {
namespace {

using test::meeting;
using test::SwarmNetwork;
using testing::ElementsAre;
using testing::IsEmpty;
using Request = Swarm::Request;
using Playback = Swarm::Playback;

constexpr LayerMask all_layers = 0xF;

// Signs with the identity whose public key swarm_with and the viewers below are given, so the
// signature verifies. The payload is zeros, as only its size matters.
Segment genuine(SegmentId id, std::size_t size = 10) {
  return sign_segment(test::call_identity(1), meeting, id, Bytes(size));
}

Swarm swarm_with(SwarmConfig config) { return {config, SwarmKeyRing(meeting, test::call_identity(1).public_key())}; }

TEST(Swarm, AsksTheHolderThatCanDeliverSoonest) {
  Swarm swarm = swarm_with({.down_kbps = 100});
  Mulberry32 draws{1};
  swarm.add_neighbour(0, {.rtt = 1ms, .relays = false});
  swarm.add_neighbour(1, {.rtt = 1ms, .seed = true});
  swarm.add_neighbour(2, {.rtt = 100ms, .relays = true});
  for (const PeerIndex holder : {0, 1, 2}) swarm.on_have(holder, 3, all_layers, 400ms);
  swarm.on_have(2, 4, all_layers, 400ms);  // beyond the pull window

  const SegmentId id{3, 0};
  // Neighbour 2 wins although its round trip is the longest: 0 does not relay and 1 is the seed.
  // At 100 kbps only layer 0 is asked for.
  EXPECT_THAT(swarm.schedule_wants(0ms, draws), ElementsAre(Request{id, 2}));
  swarm.on_refuse(1, id, 0ms);  // not the one that was asked
  EXPECT_THAT(swarm.schedule_wants(0ms, draws), IsEmpty());
  // This refusal comes from the holder that was asked, so the request moves on to the seed at
  // once.
  swarm.on_refuse(2, id, 401ms);
  EXPECT_THAT(swarm.schedule_wants(0ms, draws), ElementsAre(Request{id, 1}));
  // The request made to 1 at 0 ms stays open for a full second; then the segment is asked for
  // again, this time from 2.
  EXPECT_THAT(swarm.schedule_wants(999ms, draws), IsEmpty());
  EXPECT_THAT(swarm.schedule_wants(1000ms, draws), ElementsAre(Request{id, 2}));
}

TEST(Swarm, HoldingsSlideWithTheStream) {
  Holdings holdings{0};
  // The window spans 32 segments: with 40 as the newest, 9 is the oldest still known and 8 has
  // slid out.
  for (const SegmentSeq seq : {8, 9, 40}) holdings.mark({seq, 1});
  EXPECT_FALSE(holdings.holds({8, 1}));
  EXPECT_TRUE(holdings.holds({9, 1}) && holdings.holds({40, 1}));
  holdings.mark({72, 0});
  // 72 and 41 lie 32 after 40 and 9, which had layer 1 marked. Those old marks must not show up
  // under the new numbers.
  EXPECT_FALSE(holdings.holds({72, 1}) || holdings.holds({41, 1}));
}

TEST(Swarm, ServesWithinItsShareOfTheUplink) {
  Swarm swarm = swarm_with({.upload_kbps = 1000, .desktop = true});
  swarm.store_segment(genuine({0, 2}, 62'500));
  EXPECT_EQ(swarm.serve_want(0ms, {0, 1}).error(), RefuseReason::NotHeld);
  EXPECT_TRUE(swarm.serve_want(0ms, {0, 2}));
  // 62'500 bytes are 500'000 bits, and 625 ms for them means 800 kbps, so 80% of the 1000 kbps
  // uplink is used for serving.
  EXPECT_EQ(swarm.upload_backlog(0ms), 625ms);
  // At 224 ms there are 401 ms of backlog left, at 225 ms exactly 400, which is the most that
  // still lets a new request in.
  EXPECT_EQ(swarm.serve_want(224ms, {0, 2}).error(), RefuseReason::Busy);
  EXPECT_TRUE(swarm.serve_want(225ms, {0, 2}));

  Swarm metered = swarm_with({.upload_kbps = 1000, .metered = true});
  metered.store_segment(genuine({0, 2}));
  EXPECT_EQ(metered.serve_want(0ms, {0, 2}).error(), RefuseReason::Metered);
  // A metered member does not announce what it holds either, so neighbours have no reason to ask
  // it.
  EXPECT_EQ(metered.have_mask(0), 0);
}

TEST(Swarm, DropsANeighbourAtItsSecondForgery) {
  Swarm swarm = swarm_with({});
  swarm.add_neighbour(1, {});
  // The signature is from another identity than the ring expects. The first forgery is refused but
  // forgiven; the second also costs the neighbour its place.
  for (const bool first : {true, false}) {
    EXPECT_FALSE(swarm.accept_segment(1, sign_segment(test::call_identity(2), meeting, {0, 0}, {})));
    EXPECT_EQ(swarm.is_neighbour(1), first);
  }
  EXPECT_EQ(swarm.have_mask(0), 0);
}

TEST(Swarm, ClimbsSlowlyAndFallsAtOnce) {
  for (const auto& [down_kbps, first, best] : {std::tuple{100, 0, 0}, {240, 1, 1}, {2000, 2, 2}, {3000, 2, 3}}) {
    Swarm swarm = swarm_with({.down_kbps = static_cast<double>(down_kbps)});
    for (SegmentSeq seq = 0; seq < 6; ++seq) {
      // These segments carry no signature: store_segment takes them as they are, while
      // accept_segment is the call that checks what a neighbour sent.
      for (Layer layer = 0; layer < layer_count; ++layer) swarm.store_segment({{{seq, layer}}});
    }
    // Segment 5 falls due at exactly 9000 ms, so one millisecond earlier only segments 0 to 4 come
    // out. At 3000 kbps those five bring the tier to 2, and the top tier 3 is reached only after
    // the sixth.
    EXPECT_EQ(swarm.play_due(8999ms).size(), 5U);
    EXPECT_EQ(swarm.tier(), first);
    EXPECT_EQ(swarm.play_due(9000ms).size(), 1U);
    EXPECT_EQ(swarm.set_max_tier(top_tier), best);
  }

  Swarm swarm = swarm_with({});
  swarm.store_segment(genuine({0, 0}));
  swarm.store_segment(genuine({1, 1}));
  // Segment 0 has only its audio and plays without a picture. Segment 1 lacks layer 0 and gives
  // nothing to play, and the tier is down to 0 at once.
  EXPECT_THAT(swarm.play_due(5s), ElementsAre(Playback{0, audio_layer, true}, Playback{1, std::nullopt}));
  EXPECT_EQ(swarm.tier(), 0);
  // Bit n stands for layer n. Both pull layer 0 and the layer of tier 3; a relaying member adds
  // layer 2.
  EXPECT_EQ(pull_layers(3, /*relays=*/true), 0b1101);
  EXPECT_EQ(pull_layers(3, /*relays=*/false), 0b1001);
}

TEST(SwarmPacer, SkipsSlowPeersAndDropsLostOnes) {
  const auto slow = test::filled<IdentityKey>(1), lost = test::filled<IdentityKey>(2),
             fast = test::filled<IdentityKey>(3);
  const auto backlog = [&](const IdentityKey& peer) -> std::optional<std::size_t> {
    if (peer == lost) return std::nullopt;
    // A peer with 256 KiB already waiting is passed over but keeps its piece, while no value at
    // all means that the peer is gone and its piece is dropped.
    return peer == slow ? 256 * 1024 : 0;
  };
  PiecePacer pacer(1600);
  for (const IdentityKey& peer : {slow, lost, fast, fast, fast}) pacer.push(peer, Bytes(50'152));
  EXPECT_EQ(pacer.release(10s, backlog).size(), 2U);  // 2,000 bytes beyond the burst
  // 1600 kbps are 200 bytes per millisecond, so the 2,000 bytes of debt are paid off after 10 ms.
  // A release needs some budget above zero, which comes at 11 ms.
  EXPECT_EQ(pacer.release(10s + 10ms, backlog).size(), 0U);
  EXPECT_EQ(pacer.release(10s + 11ms, backlog).size(), 1U);
  // What is left is the piece for the slow peer. It stood first in the queue and did not hold up
  // the others.
  EXPECT_EQ(pacer.queued_bytes(), 50'152U);
}

// A viewer with one relaying neighbour; stranger is never made a neighbour. now is declared before
// viewer because the viewer is constructed with it.
struct SwarmViewer : testing::Test {
  IdentityKey neighbour = test::filled<IdentityKey>(1);
  IdentityKey stranger = test::filled<IdentityKey>(2);
  Instant now = test::start_time;
  SwarmMember viewer{{.meeting_id = meeting, .host_key = test::call_identity(1).public_key()}, now};

  SwarmViewer() { viewer.set_swarm_peers(std::array{SwarmPeer{neighbour, {.relays = true}}}, {}); }

  void hear(const IdentityKey& from, const SwarmMessage& message) {
    viewer.on_message(now, from, swarmwire::encode(message));
  }

  std::vector<Bytes> sent_after(Micros delay) {
    // Moves the shared clock forward for good, so delays add up over a test and a later hear()
    // happens at the new time.
    viewer.tick(now += delay);
    std::vector<Bytes> messages;
    for (const SwarmSend& send : viewer.take_sends()) messages.push_back(send.message);
    return messages;
  }
};

TEST_F(SwarmViewer, OnlyNeighboursMoveTheClockAndTheTopSegment) {
  // The stranger speaks both before and after the neighbour, so neither the first list nor a
  // higher one may set the position. Otherwise the viewer would not ask for segment 50.
  hear(stranger, SwarmHave{{{1'000'000, all_layers}}});
  hear(neighbour, SwarmHave{{{50, 1}}});
  hear(stranger, SwarmHave{{{2'000'000, all_layers}}});
  EXPECT_THAT(sent_after(20ms), ElementsAre(swarmwire::encode(SwarmWant{{50, 0}})));

  const Bytes announcement = swarmwire::encode(SwarmHave{{{50, 1}}});
  // The segment is small enough for a single piece, so the front one completes it.
  viewer.on_message(now, neighbour, split_into_pieces(genuine({50, 0})).front());
  EXPECT_THAT(sent_after(1s), ElementsAre(announcement, announcement));  // on arrival, and with the periodic list
  // 20 ms, 1 s and 2980 ms add up to 4 s since the neighbour's list, by when segment 50 must have
  // played.
  sent_after(2980ms);
  EXPECT_EQ(viewer.stats().played[0], 1U);
}

TEST_F(SwarmViewer, LeavesARefusingNeighbourAloneForAWhile) {
  hear(neighbour, SwarmHave{{{50, 1}}});
  EXPECT_EQ(sent_after(0ms).size(), 1U);
  hear(neighbour, SwarmRefuse{{50, 0}, RefuseReason::NotHeld, 100ms});
  // The refusal asks for 100 ms of rest, and at exactly 100 ms the viewer still keeps quiet. It
  // asks again at the next tick, 200 ms on.
  EXPECT_EQ(sent_after(100ms).size(), 0U);
  EXPECT_EQ(sent_after(100ms).size(), 1U);
}

TEST_F(SwarmViewer, PassesOnEachGenuineKeyOnce) {
  const auto key = test::filled<Secret<32>>(1);
  const KeyFrame frame = SwarmSealer(meeting, test::call_identity(1), key, 1).change_key(1, key, 1);
  // Signed by someone other than the host, so it counts as a bad frame and is not passed on.
  hear(stranger, SwarmSealer(meeting, test::call_identity(2), key, 1).change_key(9, key, 1));
  hear(stranger, frame);
  hear(stranger, frame);
  EXPECT_THAT(sent_after(0ms), ElementsAre(swarmwire::encode(frame)));
  EXPECT_EQ(viewer.stats().bad_frames, 1U);
  // The viewer knows only the host's public key and so can't sign a key frame of its own.
  EXPECT_FALSE(viewer.publish_swarm_key(2, key, 2));
}

TEST(SwarmMember, TakesEachMessageOnlyFromWhoMaySendIt) {
  const IdentityKey neighbour = test::filled<IdentityKey>(1), other = test::filled<IdentityKey>(2),
                    dropped = test::filled<IdentityKey>(3), stranger = test::filled<IdentityKey>(4);
  const CallIdentity host = test::call_identity(1);
  const auto key = test::filled<Secret<32>>(1);
  const Bytes key_frame = swarmwire::encode(SwarmSealer(meeting, host, key, 1).change_key(1, key, 1));
  const std::array peers{SwarmPeer{neighbour, {.relays = true}}, SwarmPeer{other, {.relays = true}},
                         SwarmPeer{dropped, {.relays = true}}};
  const Instant now = test::start_time;

  enum class Kind : std::uint8_t { Have, Want, Piece, Key };
  // Whether the message moved the member: what it sends, queues or holds next.
  const auto moves = [&](Kind kind, const IdentityKey& from) {
    // A new member for each call keeps the cases apart. Only a Want needs the host's side, which
    // can make segment 0 from the page's chunks and then answer for it.
    SwarmMember member = kind == Kind::Want
                             ? SwarmMember{{.meeting_id = meeting, .host = host, .base_key = test::base_key(1)}, now}
                             : SwarmMember{{.meeting_id = meeting, .host_key = host.public_key()}, now};
    member.set_swarm_peers(peers, {});
    // The two lists are additions and removals, not a full replacement: the empty first list
    // leaves neighbour and other in place.
    member.set_swarm_peers({}, std::array{dropped});
    for (const Bytes& chunk : view_chunks({0, 0}, Bytes(100))) member.on_page_datagram(now, chunk);
    (void)member.take_sends();
    (void)member.release_pieces(now, [](const IdentityKey&) { return 0; });
    // The sends and pieces of the setup have been drained, so what shows up after this point comes
    // from the message under test.
    EXPECT_FALSE(member.has_pieces());
    switch (kind) {
      case Kind::Have:
        member.on_message(now, from, swarmwire::encode(SwarmHave{{{50, all_layers}}}));
        member.tick(now + 20ms);
        return !member.take_sends().empty();
      case Kind::Want:
        member.on_message(now, from, swarmwire::encode(SwarmWant{{0, 0}}));
        // A refusal would count as movement too, so a message from a stranger must bring no answer
        // of any kind.
        return member.has_pieces() || !member.take_sends().empty();
      case Kind::Piece:
        member.on_message(now, from, split_into_pieces(genuine({50, 0})).front());
        return member.stats().verified > 0;
      case Kind::Key:
        member.on_message(now, from, key_frame);
        // A key frame is passed on to the neighbours; with other in the list there is somebody to
        // receive it even when neighbour sent it.
        return !member.take_sends().empty();
    }
    return false;
  };
  for (const Kind kind : {Kind::Have, Kind::Want, Kind::Piece, Kind::Key}) {
    for (const IdentityKey& from : {neighbour, dropped, stranger}) {
      // Swarm messages travel between neighbours alone; the host signs a key frame, which anybody may hand on.
      EXPECT_EQ(moves(kind, from), kind == Kind::Key || from == neighbour)
          << "kind " << static_cast<int>(kind) << " from " << from.hex();
    }
  }
}

TEST(SwarmSeed, HandsItsKeyOnceToANeighbourThatAsksAfterMissingIt) {
  const IdentityKey late = test::filled<IdentityKey>(3);
  const Instant now = test::start_time;
  SwarmMember seed{{.meeting_id = meeting, .host = test::call_identity(1), .base_key = test::base_key(1), .kid = 1},
                   now};
  // It becomes a neighbour before its own swarm is open: the key frame sent then is lost.
  seed.set_swarm_peers(std::array{SwarmPeer{late, {.relays = true}}}, {});
  // Taking the sends without delivering them stands for the loss. The seed itself believes that it
  // has sent the key.
  const std::vector<SwarmSend> lost = seed.take_sends();
  ASSERT_EQ(lost.size(), 1U);
  const auto asks = [&] {
    seed.on_message(now, late, swarmwire::encode(SwarmWant{{0, 0}}));
    std::vector<Bytes> answers;
    for (const SwarmSend& send : seed.take_sends()) answers.push_back(send.message);
    return answers;
  };
  const std::vector<Bytes> first = asks();
  ASSERT_EQ(first.size(), 2U);  // the key, and the refusal of a segment not held
  EXPECT_EQ(first.front(), lost.front().message);
  // Only the refusal is left: a neighbour gets the key once for asking, so repeated requests do
  // not bring it again.
  EXPECT_EQ(asks().size(), 1U);
  // A new key goes to every neighbour, and once more to one that asks.
  ASSERT_TRUE(seed.publish_swarm_key(2, test::base_key(2), 2));
  const std::vector<SwarmSend> changed = seed.take_sends();
  ASSERT_EQ(changed.size(), 1U);
  // Publishing allows one more answer with the key, and that answer must carry the new key rather
  // than the first one.
  EXPECT_EQ(asks().front(), changed.front().message);
}

TEST(SwarmSeed, HandsItsKeyToNeighboursAlone) {
  const IdentityKey viewer = test::filled<IdentityKey>(3), banned = test::filled<IdentityKey>(4),
                    stranger = test::filled<IdentityKey>(5);
  const Instant now = test::start_time;
  SwarmMember seed{{.meeting_id = meeting, .host = test::call_identity(1), .base_key = test::base_key(1), .kid = 1},
                   now};
  seed.set_swarm_peers(std::array{SwarmPeer{viewer, {.relays = true}}, SwarmPeer{banned, {.relays = true}}}, {});
  seed.set_swarm_peers({}, std::array{banned});
  ASSERT_TRUE(seed.publish_swarm_key(2, test::base_key(2), 2));
  // The sends still include the first key from when the neighbours were added, so the last one is
  // taken, which carries the new key.
  const Bytes key = seed.take_sends().back().message;
  // A relaying viewer that holds the key answers the same way.
  SwarmMember relay{{.meeting_id = meeting, .host_key = test::call_identity(1).public_key()}, now};
  relay.set_swarm_peers(std::array{SwarmPeer{viewer, {.relays = true}}, SwarmPeer{banned, {.relays = true}}}, {});
  relay.set_swarm_peers({}, std::array{banned});
  // The relay learns the key from viewer itself, and must still answer when that same viewer asks
  // for it below.
  relay.on_message(now, viewer, key);
  (void)relay.take_sends();

  for (SwarmMember* member : {&seed, &relay}) {
    for (const auto& [asker, answered] : {std::pair{stranger, false}, {banned, false}, {viewer, true}}) {
      member->on_message(now, asker, swarmwire::encode(SwarmWant{{0, 0}}));
      const std::vector<SwarmSend> sends = member->take_sends();
      // Looks for the key among the sends instead of comparing the whole list, because a refusal
      // of the missing segment may go out too.
      EXPECT_EQ(std::ranges::any_of(sends, [&](const SwarmSend& send) { return send.message == key; }), answered)
          << (member == &seed ? "seed, " : "relay, ") << asker.hex();
    }
  }
}

TEST(SwarmStream, PlaysThroughARelayAcrossAKeyChangeWithFlatMemory) {
  SwarmNetwork network({.upload_kbps = 8000, .down_kbps = 20'000, .desktop = true});
  auto& relay = network.add_viewer({.upload_kbps = 8000, .down_kbps = 20'000});
  auto& viewer = network.add_viewer({.upload_kbps = 500, .down_kbps = 20'000, .metered = true});
  // Seed and viewer are not connected, so whatever the viewer shows has passed through the relay.
  network.connect(network.seed(), relay);
  network.connect(relay, viewer);

  network.run_for(20'500ms);
  // By now the stream has run long enough for old segments to be dropped, so these figures serve
  // as the level that must hold for 20 more seconds.
  const std::size_t seed_bytes = network.seed().swarm->stats().held_bytes;
  const std::size_t relay_bytes = relay.swarm->stats().held_bytes;
  ASSERT_TRUE(network.seed().swarm->publish_swarm_key(2, test::base_key(2), 2));
  network.run_for(20s);

  // Longer frame counters account for a few bytes.
  EXPECT_LT(network.seed().swarm->stats().held_bytes, seed_bytes + 1000);
  EXPECT_LT(relay.swarm->stats().held_bytes, relay_bytes + 1000);
  for (SegmentSeq seq = 0; seq < 35; ++seq) {
    EXPECT_LT(viewer.shown.at({seq, audio_layer}), 5s);
    // The viewer starts on the standard tier and moves up to the top from segment 9 on. The key
    // changes after 20.5 s, so the later segments show that playback carries on across it.
    EXPECT_TRUE(viewer.shown.contains({seq, seq < 9 ? sd_tier : top_tier})) << seq;
  }
  EXPECT_EQ(viewer.corrupt_layers, 0U);
  EXPECT_EQ(viewer.swarm->stats().stalls, 0U);
  // The viewer is metered, so it plays without passing on a single piece.
  EXPECT_EQ(viewer.swarm->stats().pieces_out, 0U);
}

}  // namespace
}  // namespace tvq::call
