/*
 * Tests push-to-talk without engines or a network: records are made by hand and given to the floor
 * and channel objects directly. A PttFloor decides who may talk, from local requests, remote
 * records and the time passed in. A PttChannel seals records and opens each one once, within
 * limits of age and sequence. Time is a plain value that the tests add to, so limits are checked
 * to the millisecond without waiting.
 */
#include "tvq-mesh/ptt.hpp"

#include <numeric>

#include "mesh_fixture.hpp"

namespace tvq::mesh {
namespace {

using namespace test;

class PttTest : public testing::Test {
 protected:
  // Each record takes the next number from the fixture's counter, so it is new to any replay
  // window unless a test sets seq itself. The time in the record comes from the caller and may
  // differ from the receiver's now.
  PttRecord record(const Person& sender, PttRecord::Kind kind, std::uint8_t priority, Instant at) {
    return {.sender = sender.id(), .kind = kind, .seq = ++seq, .time_ms = unix_millis(at), .priority = priority};
  }

  SeededRandom random;
  Person alice{1};
  Person bob{2};
  Person carol{3};
  std::uint32_t seq = 0;
  Instant now = start_time;
};

TEST_F(PttTest, AnEqualTalkerIsRefusedAndAHigherOnePreempts) {
  PttFloor at_alice{alice.id()};
  PttFloor at_bob{bob.id()};
  ASSERT_TRUE(at_alice.request(1, now));
  // The floors share nothing. Bob's learns of Alice's turn only because this claim is handed to
  // it.
  const PttRecord claim = record(alice, PttRecord::Kind::Claim, 1, now);
  EXPECT_EQ(at_bob.on_remote(claim, now), FloorOutcome::Taken);

  EXPECT_FALSE(at_bob.request(1, now + 1s)) << "equal priority";
  // Even if Bob's side had claimed regardless, Alice's floor would ignore it: at equal priority
  // the present holder stays.
  EXPECT_EQ(at_alice.on_remote(record(bob, PttRecord::Kind::Claim, 1, now + 1s), now + 1s), FloorOutcome::Nothing);
  EXPECT_TRUE(at_alice.is_mine());

  ASSERT_TRUE(at_bob.request(2, now + 2s));
  EXPECT_EQ(at_alice.on_remote(record(bob, PttRecord::Kind::Claim, 2, now + 2s), now + 2s), FloorOutcome::Preempted);
  EXPECT_TRUE(at_alice.is_held_by(bob.id()));
  // There is nothing left to release, since Bob's claim has already taken the floor from her.
  EXPECT_FALSE(at_alice.release());
}

TEST_F(PttTest, SilenceOrAReleaseFreesTheFloor) {
  PttFloor floor{alice.id()};
  // Audio alone takes the floor, so a receiver that missed the claim still learns who is talking.
  EXPECT_EQ(floor.on_remote(record(bob, PttRecord::Kind::Audio, 1, now), now), FloorOutcome::Taken);
  EXPECT_EQ(floor.check_timeout(now + 1s), FloorOutcome::Nothing);
  // Nothing changes hands, but the silence is now counted from this record. That is why the check
  // at 2 s finds one second of silence and the one at 3 s finds two.
  EXPECT_EQ(floor.on_remote(record(bob, PttRecord::Kind::Audio, 1, now + 1s), now + 1s), FloorOutcome::Nothing);
  EXPECT_EQ(floor.check_timeout(now + 2s), FloorOutcome::Nothing) << "heard a second ago";
  EXPECT_EQ(floor.check_timeout(now + 3s), FloorOutcome::Freed);
  // A free floor goes to any request, even one of priority 0.
  EXPECT_TRUE(floor.request(0, now + 3s));

  // The outcome is Preempted and not Taken because the floor was this side's own.
  EXPECT_EQ(floor.on_remote(record(carol, PttRecord::Kind::Claim, 3, now + 4s), now + 4s), FloorOutcome::Preempted);
  EXPECT_EQ(floor.on_remote(record(carol, PttRecord::Kind::Release, 3, now + 5s), now + 5s), FloorOutcome::Freed);
  EXPECT_FALSE(floor.holder());
}

TEST_F(PttTest, AudioThatComesByTwoPathsPlaysOnce) {
  const auto secret = filled<Secret<32>>(9);
  PttChannel sender{secret, "ops"};
  PttChannel receiver{secret, "ops"};
  PttRecord audio = record(alice, PttRecord::Kind::Audio, 1, now);
  audio.audio = Bytes(60, std::uint8_t{4});
  const Bytes packet = sender.seal(audio, random);

  EXPECT_EQ(receiver.open_fresh(packet, now), audio);
  EXPECT_FALSE(receiver.open_fresh(packet, now)) << "the second path";
  // The packet's bytes are new but its sender and number are not, so the replay check has to go by
  // the record and not by the packet.
  EXPECT_FALSE(receiver.open_fresh(sender.seal(audio, random), now)) << "sealed anew, the same record";

  const PttRecord later = record(alice, PttRecord::Kind::Audio, 1, now);
  EXPECT_TRUE(receiver.open_fresh(sender.seal(later, random), now));
  EXPECT_FALSE(PttChannel(secret, "other").open(packet)) << "another channel's key";
  // Its sequence number is new, so only its age of three minutes can be the reason for the
  // refusal.
  const PttRecord stale = record(alice, PttRecord::Kind::Audio, 1, now - 3min);
  EXPECT_FALSE(receiver.open_fresh(sender.seal(stale, random), now));
}

TEST_F(PttTest, ATurnEndsAfterItsLimitAndASilentHolderAfterOneAndAHalfSeconds) {
  // One's own turn may last 60 s up to priority 2 and 180 s at priority 3. The limit itself is
  // still allowed, and one millisecond more ends the turn and gives up the floor.
  const struct {
    std::uint8_t priority;
    Micros elapsed;
    FloorOutcome outcome;
  } own_turns[] = {
      {0, 60s, FloorOutcome::Nothing},         {1, 60s, FloorOutcome::Nothing},
      {1, 60'001ms, FloorOutcome::TurnLimit},  {2, 60'001ms, FloorOutcome::TurnLimit},
      {3, 60'001ms, FloorOutcome::Nothing},    {3, 180s, FloorOutcome::Nothing},
      {3, 180'001ms, FloorOutcome::TurnLimit},
  };
  for (const auto& [priority, elapsed, outcome] : own_turns) {
    PttFloor floor{alice.id()};
    ASSERT_TRUE(floor.request(priority, now));
    EXPECT_EQ(floor.check_timeout(now + elapsed), outcome) << int{priority} << " after " << elapsed.count();
    EXPECT_EQ(floor.is_mine(), outcome != FloorOutcome::TurnLimit);
  }
  for (const auto& [silence, outcome] : {std::pair{1500ms, FloorOutcome::Nothing}, {1501ms, FloorOutcome::Freed}}) {
    PttFloor floor{alice.id()};
    ASSERT_EQ(floor.on_remote(record(bob, PttRecord::Kind::Audio, 3, now), now), FloorOutcome::Taken);
    EXPECT_EQ(floor.check_timeout(now + silence), outcome) << silence.count();
  }
  // With the clock an hour back, the elapsed time is negative. It must not be taken for a very
  // long turn.
  PttFloor clock_set_back{alice.id()};
  ASSERT_TRUE(clock_set_back.request(1, now));
  EXPECT_EQ(clock_set_back.check_timeout(now - 1h), FloorOutcome::Nothing);
}

TEST_F(PttTest, TheReplayWindowTakesEachRecordOnce) {
  const auto secret = filled<Secret<32>>(9);
  PttChannel sender{secret, "ops"};
  PttChannel receiver{secret, "ops"};
  // In order: a sequence number, the record's time after the start, and whether it is taken.
  const struct {
    std::uint32_t seq;
    Micros at;
    bool taken;
  } records[] = {
      {100, 0ms, true},
      {99, 0ms, true},
      {101, 0ms, true},
      {100, 0ms, false},  // a replay
      {37, 0ms, false},   // 64 below the highest: too old
      {38, 0ms, true},
      {38, 0ms, false},
      {5, 500ms, false},  // not yet a restart, but the latest time
      {5, 1001ms, true},  // a restart: the window starts again
      {5, 1001ms, false},
      {4, 1001ms, true},
      {200, 1100ms, true},  // far ahead: the window is that alone
      {199, 1100ms, true},
      {6, 1100ms, false},                // from before the jump
      {300, 1100ms - 120'001ms, false},  // stale against the latest
      {300, 1100ms - 120'000ms, true},
  };
  for (const auto& [seq, at, taken] : records) {
    PttRecord audio = record(alice, PttRecord::Kind::Audio, 1, now + at);
    // Replaces the number that record() has just assigned, as the table needs exact ones.
    audio.seq = seq;
    // open is given no clock, so here a record's age is measured against the latest time heard
    // from that sender. open_fresh below compares with the receiver's now as well.
    EXPECT_EQ(receiver.open(sender.seal(audio, random)).has_value(), taken) << seq << " at " << at.count();
  }

  for (const auto& [age, taken] : {std::pair{120'000ms, true}, {120'001ms, false}}) {
    // A new channel for each row, so that no record of an earlier row influences the window. The
    // limit of 120,000 ms holds both ways, for records from the past and from a clock that runs
    // ahead.
    PttChannel fresh{secret, "ops"};
    EXPECT_EQ(fresh.open_fresh(sender.seal(record(bob, PttRecord::Kind::Audio, 1, now - age), random), now).has_value(),
              taken)
        << age.count();
    EXPECT_EQ(fresh.open_fresh(sender.seal(record(bob, PttRecord::Kind::Audio, 1, now + age), random), now).has_value(),
              taken)
        << age.count();
  }
}

TEST_F(PttTest, ThePagesFramesAreBoundedAndDelaysSummed) {
  // Eight bytes are the time alone, with no audio, and are refused. The largest datagram taken is
  // 1499 bytes, which leaves 1491 of audio.
  for (const auto& [size, taken] : {std::pair{8, false}, {9, true}, {1499, true}, {1500, false}}) {
    const Bytes datagram(static_cast<std::size_t>(size), std::uint8_t{1});
    const auto frame = PttOutFrame::parse(datagram);
    ASSERT_EQ(frame.has_value(), taken) << size;
    if (frame) EXPECT_EQ(frame->audio.size(), datagram.size() - 8);
  }
  const PttRecord heard{.sender = alice.id(), .kind = PttRecord::Kind::Audio, .seq = 7, .time_ms = 9, .audio = {0xAA}};
  // Only the first 8 bytes of the identity go to the page, then the number in 4 bytes and the time
  // in 8, both with the high byte first.
  EXPECT_EQ(hex_encode(ptt_in_frame(heard)), alice.id().hex().substr(0, 16) + "00000007" + "0000000000000009" + "aa");

  std::vector<std::uint64_t> three{40, 5, 9};
  std::vector<std::uint64_t> twenty(20);
  // Filled from the back, the list runs from 20 down to 1, so the function has to sort it.
  std::iota(twenty.rbegin(), twenty.rend(), 1);
  std::vector<std::uint64_t> none;
  // Sorted, the three are 5, 9 and 40: the median is 9, and so is the 95th percentile, not the
  // largest value. Of the twenty, the median is the upper of the two middle values, 11.
  for (auto [delays, median, p95] : {std::tuple{&three, 9, 9}, {&twenty, 11, 19}}) {
    const auto stats = ptt_net_stats(*delays);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->median_ms, median);
    EXPECT_EQ(stats->p95_ms, p95);
  }
  EXPECT_FALSE(ptt_net_stats(none));
}

}  // namespace
}  // namespace tvq::mesh
