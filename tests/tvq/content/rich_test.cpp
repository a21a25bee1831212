/*
 * Tests small rules for rich messages that must come out the same whatever the input: poll
 * tallies, GIF probing, key lists, the stage list and locations. Most work on plain values with no
 * shared state beyond three fixed keys. The exception is LocationShare, whose test sends a run of
 * updates to one share and then checks that the refused ones left no trace.
 */
#include "tvq/content/rich.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "tvq/content/location.hpp"

namespace tvq {
namespace {

using rich::Vote;

const auto ann = test::filled<IdentityKey>(1);
const auto bob = test::filled<IdentityKey>(2);
const auto stranger = test::filled<IdentityKey>(3);

TEST(Poll, EachVotersLastValidVoteCountsInAnyOrder) {
  struct Case {
    std::vector<Vote> votes;
    std::vector<std::vector<IdentityKey>> voters;
    std::uint32_t total;
    bool multiple_choice = false;
  };
  constexpr std::uint64_t closed_at = 10;
  const auto greater_id = test::filled<MessageId>(1);
  // In order: a later vote wins; at equal times the greater id wins; an empty vote withdraws; a
  // vote at closing time counts, one after it does not; two options void a single choice while a
  // repeated one counts once, and strangers do not count; option 2 does not exist, so the earlier
  // vote stands; the total counts voters, not marks.
  std::vector<Case> cases{
      {{{{0}, ann, 5}, {{1}, ann, 7}}, {{}, {ann}}, 1},
      {{{{0}, ann, 5, greater_id}, {{1}, ann, 5}}, {{ann}, {}}, 1},
      {{{{0}, ann, 5}, {{}, ann, 7}}, {{}, {}}, 0},
      {{{{0}, ann, 10}, {{1}, ann, 11}}, {{ann}, {}}, 1},
      {{{{0, 1}, ann, 5}, {{1, 1}, bob, 5}, {{1}, stranger, 5}}, {{}, {bob}}, 1},
      {{{{0}, ann, 5}, {{1, 2}, ann, 7}}, {{ann}, {}}, 1, true},
      {{{{1, 0, 1}, bob, 5}, {{1}, ann, 5}}, {{bob}, {ann, bob}}, 2, true},
  };
  for (int number = 0; Case & each : cases) {
    // The second pass sees the votes reversed, so a tally that depended on arrival order would
    // fail.
    for (int pass = 0; pass < 2; ++pass, std::ranges::reverse(each.votes)) {
      const rich::Tally tally = rich::tally_poll({2, each.multiple_choice}, each.votes, {ann, bob}, closed_at);
      EXPECT_EQ(tally.voters, each.voters) << number;
      EXPECT_EQ(tally.total, each.total) << number;
    }
    ++number;
  }
  // With no closing time the vote at 11 counts and replaces the one at 10.
  EXPECT_EQ(rich::tally_poll({2}, cases[3].votes, {ann}, std::nullopt).voters[1], std::vector{ann});
}

TEST(Gif, CountsFramesAndRefusesBrokenBlocks) {
  // Sizes are little-endian: 0201 is 258 and 0300 is 3. Flag 80 announces a table of two colours,
  // the six bytes at the end.
  const std::string screen = "0201 0300 80 00 00 000000 ffffff";
  const std::string extension = "21 f9 04 00000000 00";
  const std::string image = "2c 0000 0000 0100 0100 00 02 02 4401 00";
  // The local colours consist of 3b, the byte that ends a GIF. A reader that did not skip the
  // table would stop there and miss the frame.
  const std::string image_with_colours = "2c 0000 0000 0100 0100 80 3b3b3b 3b3b3b 02 01 44 01 01 00";
  const auto probe = [](std::string_view magic, const std::string& digits) {
    return rich::probe_gif(concat(magic, test::unhex(digits)));
  };
  // Bytes after the end mark are ignored, and the next line shows that the mark itself may be
  // missing.
  EXPECT_EQ(probe("GIF89a", screen + extension + image + image_with_colours + "3b ff"), (rich::GifInfo{258, 3, 2}));
  EXPECT_EQ(probe("GIF87a", screen + image), (rich::GifInfo{258, 3, 1}));
  EXPECT_EQ(probe("GIF89a", screen + "3b"), (rich::GifInfo{258, 3, 0}));
  EXPECT_FALSE(probe("GIF88a", screen + "3b"));
  // A screen header one byte short, an unknown block, a cut extension, a cut image header, and
  // image data without its closing zero.
  for (const std::string& broken : {std::string{"0100 0100 00 00"}, screen + "00", screen + "21 f9 04 0000",
                                    screen + "2c 0000", screen + image.substr(0, image.size() - 2)}) {
    EXPECT_FALSE(probe("GIF89a", broken)) << broken;
  }
}

TEST(KeyList, TakesAtMost32DistinctKeysFromTheFirst64Texts) {
  std::vector<std::string> texts{"no key", ann.hex()};
  for (std::uint8_t i = 1; i <= 70; ++i) texts.push_back(test::filled<IdentityKey>(i).hex());
  const auto parsed = [&] { return rich::parse_key_list(std::vector<std::string_view>{texts.begin(), texts.end()}); };
  ASSERT_EQ(parsed().size(), 32U);
  // The first key appears twice and counts once, and the text that is no key takes no place, so
  // the 32nd key is number 32.
  EXPECT_EQ(parsed().back(), test::filled<IdentityKey>(32));
  // Keys 63 to 70 still follow from the 65th text on, but that far nothing is read.
  std::fill_n(texts.begin(), 64, "no key");
  EXPECT_TRUE(parsed().empty());
}

TEST(Stage, HoldsNine) {
  std::vector<std::string> stage;
  // The result tells whether the list is now as wanted. It is false only for the tenth item;
  // adding one that is present or removing one that is absent succeeds, even on a full list.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(rich::set_list_item(stage, std::to_string(i), true), i < 9);
  EXPECT_TRUE(rich::set_list_item(stage, "0", true));
  EXPECT_TRUE(rich::set_list_item(stage, "absent", false));
  EXPECT_TRUE(rich::set_list_item(stage, "0", false));
  EXPECT_TRUE(rich::set_list_item(stage, "9", true));
  EXPECT_EQ(stage, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9"}));
}

TEST(Location, IsRoundedOrRefused) {
  // Five decimals are kept, and the accuracy is held between 1 and 10000, or set to 100 if it is
  // not a number.
  EXPECT_EQ(rich::round_location({48.8566123, -2.3522251, 0.2}), (Location{48.85661, -2.35223, 1}));
  EXPECT_EQ(rich::round_location({-90, 180, 50'000}), (Location{-90, 180, 10'000}));
  EXPECT_EQ(rich::round_location({0, 0, NAN}), (Location{0, 0, 100}));
  // The first latitude would round to exactly 90, so the range has to be checked before rounding.
  for (const Location& nowhere : {Location{90.000004, 0}, {0, -180.1}, {NAN, 0}, {0, INFINITY}}) {
    EXPECT_FALSE(rich::round_location(nowhere));
  }
}

TEST(Location, AShareTakesOnlyItsOwnersNewerUpdatesWhileItRuns) {
  constexpr std::uint64_t sent = 1'000'000, end = sent + 900'000;
  // Refused in turn: a duration of 1800 seconds, a start more than 300000 ms ahead of the clock,
  // and a start so large that adding the duration would overflow.
  EXPECT_FALSE(LocationShare::start(ann, sent, 1800, sent, {}));
  EXPECT_FALSE(LocationShare::start(ann, sent, 900, sent - 300'001, {}));
  EXPECT_FALSE(LocationShare::start(ann, UINT64_MAX, 900, sent, {}));
  EXPECT_TRUE(LocationShare::start(ann, sent, 900, sent - 300'000, {}));

  LocationShare share = LocationShare::start(ann, sent, 900, sent + 600'000, {}).value();
  EXPECT_EQ(share.until_ms, end);
  // The end is exclusive: one millisecond before it an update counts, at the end it does not.
  EXPECT_TRUE(share.update(ann, 2, end - 1, {1, 2, 3.4}));
  // Each refused update breaks one rule: wrong owner, repeated sequence number, too late,
  // impossible latitude, share stopped.
  EXPECT_FALSE(share.update(bob, 3, sent, {}));
  EXPECT_FALSE(share.update(ann, 2, sent, {}));
  EXPECT_FALSE(share.update(ann, 3, end, {}));
  EXPECT_FALSE(share.update(ann, 3, sent, {91, 0, 1}));
  share.stopped = true;
  EXPECT_FALSE(share.update(ann, 3, sent, {}));
  EXPECT_EQ(share.location, (Location{1, 2, 3}));
  EXPECT_EQ(share.sequence, 2U);
}

}  // namespace
}  // namespace tvq
