// One node's rules for what it takes in, passes on and keeps, each fed frames by hand.
#include "mesh_fixture.hpp"

namespace tvq::mesh {
namespace {

using namespace test;

constexpr LinkId from_link{1};
constexpr LinkId other_link{2};

class MeshNodeRules : public testing::Test {
 protected:
  MeshNodeRules() { pair(alice, bob, 10); }

  /// Bob's node with two links, both of which have sent a summary that wants nothing.
  std::unique_ptr<MeshNode> node(MeshNodeConfig config = {}) {
    auto made = std::make_unique<MeshNode>(config, random);
    made->set_keys(bob.keys, now);
    // Both links are past their first summary before a test begins, and the drain below removes
    // what the setup put in the queue, so that tests count just the frames they cause.
    for (const LinkId link : {from_link, other_link}) {
      made->add_link(link, now);
      made->handle_frame(link, frame::Summary{}, now);
    }
    drain(*made);
    return made;
  }

  /// Alice's bundle for Bob, with `hops` hops taken already.
  Bytes bundle(Instant created, Reach reach, std::uint8_t hops = 0, std::uint8_t seed = 1) {
    const Bytes data(20, seed);
    auto sealed = MeshBundle::seal(alice.keys[0], alice.signing, data, created, reach, random).value();
    Bytes encoded = sealed.encode();
    // Each round parses the last encoding and takes one more hop, so `hops` of 31 leaves one hop
    // under a limit of 32.
    for (std::uint8_t hop = 0; hop < hops; ++hop) encoded = MeshBundle::parse(encoded)->encode_next_hop(1);
    return encoded;
  }

  static std::vector<OutgoingFrame> drain(MeshNode& node) {
    std::vector<OutgoingFrame> frames;
    while (auto frame = node.poll_frame()) frames.push_back(std::move(*frame));
    return frames;
  }

  template <class Wanted>
  static std::size_t count_of(const std::vector<OutgoingFrame>& frames) {
    return std::ranges::count_if(frames, [](const auto& out) { return std::holds_alternative<Wanted>(out.frame); });
  }

  SeededRandom random;
  Person alice{1};
  Person bob{2};
  Instant now = start_time;
};

TEST_F(MeshNodeRules, BundlesOutsideTheirHopsTimesOrLifetimeAreDropped) {
  // The counters tell the two kinds of refusal apart. A bundle that fails on its hops is not even
  // counted as received, while one that fails on its times counts as received and as a duplicate.
  const struct {
    const char* what;
    Micros created;  // after now
    std::uint32_t lifetime_s;
    std::uint8_t hop_limit;
    std::uint8_t hops;
    std::uint64_t received, duplicates, delivered;
  } cases[] = {
      {"an ordinary bundle", 0s, 3600, 12, 0, 1, 0, 1},
      {"a hop limit above 32", 0s, 3600, 40, 0, 0, 0, 0},
      {"a hop limit of 32, 31 hops taken", 0s, 3600, 32, 31, 1, 0, 1},
      {"a hop limit of 32, all taken", 0s, 3600, 32, 32, 0, 0, 0},
      {"a day ahead", 24h, 3600, 12, 0, 1, 0, 1},
      {"a day and a millisecond ahead", 24h + 1ms, 3600, 12, 0, 1, 1, 0},
      {"a week's lifetime", 0s, 604'800, 12, 0, 1, 0, 1},
      {"longer than a week", 0s, 604'801, 12, 0, 1, 1, 0},
      {"expired this moment", -10s, 10, 12, 0, 1, 1, 0},
  };
  for (const auto& c : cases) {
    // A new node for each case starts the counters at zero and has seen no earlier bundle.
    const auto at_bob = node();
    const Reach reach{.lifetime_s = c.lifetime_s, .hop_limit = c.hop_limit, .copies = 1};
    // The limits are tested at their edges. Bob's own hop counts, so 31 taken makes his the 32nd
    // and still allowed. A bundle created 10 seconds ago with a lifetime of 10 expires exactly
    // now, and that is already too late.
    at_bob->handle_frame(from_link, frame::Bundle{bundle(now + c.created, reach, c.hops)}, now);
    const MeshStats stats = at_bob->stats();
    EXPECT_EQ(stats.rx_bundles, c.received) << c.what;
    EXPECT_EQ(stats.duplicates, c.duplicates) << c.what;
    EXPECT_EQ(stats.delivered, c.delivered) << c.what;
  }

  // Sealing cuts a longer lifetime to a week.
  MeshNode at_alice{{}, random};
  at_alice.set_keys(alice.keys, now);
  at_alice.add_link(from_link, now);
  at_alice.handle_frame(from_link, frame::Summary{.wanted = {}}, now);
  // Asks for 30 days. The lifetime is then read from the frame that leaves the node, so the check
  // covers what the other end would get.
  ASSERT_TRUE(at_alice.send_bundle(bob.id(), alice.signing, Bytes(4), now, 30 * 24h));
  std::optional<MeshBundle> sent;
  for (const OutgoingFrame& out : drain(at_alice)) {
    if (const auto* carried = std::get_if<frame::Bundle>(&out.frame)) sent = MeshBundle::parse(carried->encoded);
  }
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->lifetime_s, 604'800U);
}

TEST_F(MeshNodeRules, ALinkMayAcknowledge2048TimesInAMinute) {
  const auto at_bob = node();
  const auto ack = [&](std::uint8_t seed, Instant at) {
    at_bob->handle_frame(from_link, frame::Ack{filled<BundleId>(seed), filled<AckToken>(seed)}, at);
  };
  // The cast wraps at 256, so the same 256 acks come round eight times. The limit therefore counts
  // acks handed in, not distinct ones.
  for (int i = 0; i < 2048; ++i) ack(static_cast<std::uint8_t>(i), now + 59s);
  EXPECT_EQ(at_bob->stats().refused_acks, 0U);
  ack(1, now + 59'999ms);
  EXPECT_EQ(at_bob->stats().refused_acks, 1U) << "the 2,049th within the minute";
  // Once one in a summary is refused, the rest of it are skipped.
  frame::Summary summary;
  for (std::uint8_t seed = 0; seed < 3; ++seed)
    summary.acks.push_back({filled<BundleId>(seed), filled<AckToken>(seed)});
  // Three more acks arrive with the allowance used up, yet the counter rises by one, from 1 to 2,
  // because the first refusal ends the reading of the list.
  at_bob->handle_frame(from_link, summary, now + 59'999ms);
  EXPECT_EQ(at_bob->stats().refused_acks, 2U);
  // Exactly 60 seconds after the batch at 59 seconds, so the allowance has started afresh.
  ack(2, now + 60s + 59s);
  EXPECT_EQ(at_bob->stats().refused_acks, 2U) << "a new minute";
  // Another link has a minute of its own.
  at_bob->handle_frame(other_link, frame::Ack{filled<BundleId>(7), filled<AckToken>(7)}, now + 59'999ms);
  EXPECT_EQ(at_bob->stats().refused_acks, 2U);
}

TEST_F(MeshNodeRules, ALinkMayHandTheHost128LocalFramesASecond) {
  const auto at_bob = node();
  // Returns how many local frames reached the host in this call. It empties the event queue, so no
  // call counts what an earlier one left.
  const auto send = [&](LinkId link, int times, Instant at) {
    for (int i = 0; i < times; ++i) at_bob->handle_frame(link, frame::Local{Bytes(40'960, 1)}, at);
    std::size_t heard = 0;
    while (const auto event = at_bob->poll_event()) heard += std::holds_alternative<event::Local>(*event) ? 1 : 0;
    return heard;
  };
  // Of 1000 frames in the same instant 128 are heard, and the other 872 are counted as refused.
  EXPECT_EQ(send(from_link, 1000, now + 999ms), 128U);
  EXPECT_EQ(at_bob->stats().refused_locals, 872U);
  EXPECT_EQ(send(other_link, 1, now + 999ms), 1U) << "another link has a share of its own";
  EXPECT_EQ(send(from_link, 1, now + 1999ms), 1U) << "a new second";
}

TEST_F(MeshNodeRules, FloodsArePassedOnWithinTheirSizeTtlAndOnce) {
  // The TTL counts the hop that brought the flood here. One that arrives with 1 is heard but goes
  // no further, and one with 2 leaves with 1. Size stops a flood altogether, while a node that
  // does not relay still hears it. With two links, `passed_on` can be at most one.
  const struct {
    const char* what;
    std::size_t size;
    std::uint8_t ttl;
    bool relay;
    bool heard;
    std::size_t passed_on;
  } cases[] = {
      {"the largest", 2048, 3, true, true, 1},      {"one byte too many", 2049, 3, true, false, 0},
      {"the last hop", 100, 1, true, true, 0},      {"a node that does not relay", 100, 3, false, true, 0},
      {"a second hop left", 100, 2, true, true, 1},
  };
  for (const auto& c : cases) {
    const auto at_bob = node({.relay = c.relay});
    at_bob->handle_frame(from_link, frame::Flood{.ttl = c.ttl, .data = Bytes(c.size, std::uint8_t{5})}, now);
    const std::vector<OutgoingFrame> frames = drain(*at_bob);
    EXPECT_EQ(count_of<frame::Flood>(frames), c.passed_on) << c.what;
    for (const OutgoingFrame& out : frames) {
      EXPECT_EQ(out.link, other_link) << c.what << ": never back to where it came from";
      // std::get throws on another kind of frame, so this also requires that nothing but the flood
      // was sent.
      EXPECT_EQ(std::get<frame::Flood>(out.frame).ttl, c.ttl - 1) << c.what;
    }
    const auto event = at_bob->poll_event();
    EXPECT_EQ(event && std::holds_alternative<event::Flood>(*event), c.heard) << c.what;
  }

  // A repeat is neither heard nor passed on, even after its first ten seconds when it keeps coming.
  const auto at_bob = node();
  const frame::Flood flood{.ttl = 3, .data = Bytes(10, std::uint8_t{6})};
  // The repeat at 14 seconds is over ten seconds after the first but just nine after the one at 5,
  // so it passes as a repeat only if each repeat renews the memory. The flood at 25 seconds comes
  // eleven after the last and is new.
  for (const Micros later : {0s, 5s, 14s}) {
    at_bob->handle_frame(from_link, flood, now + later);
    at_bob->tick(now + later);
  }
  EXPECT_EQ(count_of<frame::Flood>(drain(*at_bob)), 1U);
  std::size_t heard = 0;
  while (const auto event = at_bob->poll_event()) heard += std::holds_alternative<event::Flood>(*event) ? 1 : 0;
  EXPECT_EQ(heard, 1U);
  at_bob->tick(now + 25s);
  at_bob->handle_frame(from_link, flood, now + 25s);
  EXPECT_EQ(count_of<frame::Flood>(drain(*at_bob)), 1U) << "ten seconds after the last, it is new again";
}

TEST_F(MeshNodeRules, CarriedBundlesAreEvictedOldestFirstAndBeforeOwnOnes) {
  // A carrier that reads none of these: sizes are alike, so the store holds three.
  const Reach reach{.lifetime_s = 3600, .hop_limit = 12, .copies = 1};
  // The capacity is given in bytes, so a probe node stores one bundle to learn what it takes up.
  // All bundles here carry 20 bytes of data, which lets three times that size hold three of them.
  MeshNode probe{{}, random};
  probe.add_link(from_link, now);
  probe.handle_frame(from_link, frame::Bundle{bundle(now, reach)}, now);
  const std::uint64_t one = probe.stats().held_bytes;
  ASSERT_GT(one, 0U);

  Person carol{3};
  // This also appends a key to Alice's list. Bob's stays at index 0, where bundle() looks for it,
  // so Carol's node cannot read what it carries.
  pair(carol, alice, 11);
  MeshNode carrier{{.capacity = 3 * one}, random};
  carrier.set_keys(carol.keys, now);
  carrier.add_link(from_link, now);
  const auto carried = [&](const Bytes& encoded) {
    carrier.handle_frame(from_link, frame::Bundle{encoded}, now);
    return MeshBundle::parse(encoded)->content_id();
  };
  const Bytes oldest = bundle(now - 30s, reach, 0, 1);
  carried(oldest);
  // Created an hour ago, this is the oldest bundle by far. If age alone decided, it would go first
  // when the store overflows.
  ASSERT_TRUE(carrier.send_bundle(alice.id(), carol.signing, Bytes(20, std::uint8_t{9}), now - 1h, 24h));
  const ContentId newer = carried(bundle(now - 10s, reach, 0, 2));
  EXPECT_EQ(carrier.stats().evicted, 0U);
  // The fourth bundle exceeds the room for three. The carried one from 30 seconds ago has to go,
  // not Carol's from an hour ago.
  const ContentId newest = carried(bundle(now, reach, 0, 3));
  EXPECT_EQ(carrier.stats().evicted, 1U);

  // Clears the queue, so that the summary is the one frame left to read.
  drain(carrier);
  carrier.broadcast_summary();
  const auto frames = drain(carrier);
  ASSERT_EQ(frames.size(), 1U);
  // A summary names what is stored first, then what was only seen.
  const auto& named = std::get<frame::Summary>(frames[0].frame).held;
  ASSERT_EQ(carrier.stats().held, 3U) << "the own bundle stays, older though it is";
  ASSERT_GE(named.size(), 3U);
  // The evicted bundle may still be named further on, as one that was seen, so the search is
  // limited to the three stored.
  const std::vector<ContentId> stored(named.begin(), named.begin() + 3);
  EXPECT_TRUE(std::ranges::find(stored, newer) != stored.end());
  EXPECT_TRUE(std::ranges::find(stored, newest) != stored.end());
  EXPECT_TRUE(std::ranges::find(stored, MeshBundle::parse(oldest)->content_id()) == stored.end());
  // The evicted one is still remembered as seen, so it is not taken in again.
  carried(oldest);
  EXPECT_EQ(carrier.stats().evicted, 1U);
  EXPECT_EQ(carrier.stats().duplicates, 1U);
}

TEST_F(MeshNodeRules, AFullSeenTableForgetsTheEarliestExpiringEighthFirst) {
  // A carrier that keeps nothing, so that only its memory of what it has seen tells a new bundle from a repeat.
  MeshNode carrier{{.capacity = 1}, random};
  carrier.add_link(from_link, now);
  Bytes last_forgotten;
  Bytes first_kept;
  // Bundle i expires i seconds after bundle 0; the 65,537th finds the table full.
  for (std::uint32_t i = 0; i <= 65'536; ++i) {
    // The data is the same each time and just the lifetime differs, which gives the bundles a
    // known order of expiry.
    const Bytes encoded = bundle(now, {.lifetime_s = 3600 + i, .hop_limit = 12, .copies = 1}, 0, 1);
    carrier.handle_frame(from_link, frame::Bundle{encoded}, now);
    // The cut falls after index 8,192. An eighth of the 65,536 places is 8,192, and counted from 0
    // the bundle at that index is the last to be forgotten, the next one the first to stay.
    if (i == 8192) last_forgotten = encoded;
    if (i == 8193) first_kept = encoded;
  }
  ASSERT_EQ(carrier.stats().duplicates, 0U);
  // `carried` counts bundles taken in, not bundles stored, so it rises although one byte of
  // capacity keeps none.
  ASSERT_EQ(carrier.stats().carried, 65'537U);
  // The kept bundle is tried first, because taking in the forgotten one again adds to the table.
  carrier.handle_frame(from_link, frame::Bundle{first_kept}, now);
  EXPECT_EQ(carrier.stats().duplicates, 1U) << "still seen";
  carrier.handle_frame(from_link, frame::Bundle{last_forgotten}, now);
  EXPECT_EQ(carrier.stats().duplicates, 1U) << "forgotten, and so taken as new";
  EXPECT_EQ(carrier.stats().carried, 65'538U);
}

TEST_F(MeshNodeRules, TheFirstTickOfADayRebuildsTheTagsAndTellsEveryLink) {
  // Whole days times the milliseconds in a day give the moment the day began. Adding 24 hours to
  // that gives the next midnight.
  const auto day_start = [](Instant moment) { return instant_from_millis(day_of(moment) * to_millis(24h)); };
  const Instant midnight = day_start(now) + 24h;
  const auto at_bob = node();
  // Asks for a summary and returns the tags it wants, as the first link gets them. The queue is
  // left empty, so the counts below see just what a tick sends.
  const auto wanted = [&] {
    at_bob->broadcast_summary();
    const auto frames = drain(*at_bob);
    return frames.empty() ? std::vector<DestinationTag>{} : std::get<frame::Summary>(frames[0].frame).wanted;
  };
  const std::vector<DestinationTag> before = wanted();
  // Midnight may be hours after the links were added, and a link that stays silent is given up. A
  // pong just before each tick keeps both alive to be told.
  for (const LinkId link : {from_link, other_link}) at_bob->handle_frame(link, frame::Pong{}, midnight - 1ms);
  at_bob->tick(midnight - 1ms);
  EXPECT_EQ(count_of<frame::Summary>(drain(*at_bob)), 0U);
  for (const LinkId link : {from_link, other_link}) at_bob->handle_frame(link, frame::Pong{}, midnight);
  at_bob->tick(midnight);
  // One summary for each of the two links.
  EXPECT_EQ(count_of<frame::Summary>(drain(*at_bob)), 2U);
  const std::vector<DestinationTag> after = wanted();
  // The new day's tag comes first and the day before's second, so what stood first before midnight
  // has moved to index 1.
  ASSERT_EQ(after.size(), 2U);
  EXPECT_EQ(after[1], before[0]) << "yesterday's tag is still wanted";
  EXPECT_NE(after[0], before[0]);
  at_bob->tick(midnight + 1s);
  EXPECT_EQ(count_of<frame::Summary>(drain(*at_bob)), 0U) << "once a day";
}

}  // namespace
}  // namespace tvq::mesh
