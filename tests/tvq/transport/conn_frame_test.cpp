/*
 * Pins down the byte layout of the connection frames, the errors for malformed input, and how
 * received packet numbers become acknowledgement ranges. Frames are encoded and compared with
 * literal hex, then decoded and encoded again, so both directions must agree. The tracker's ranges
 * have the form that an Ack frame carries: highest first, inclusive at both ends and never
 * touching.
 */
#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "tvq/transport/conn/ack_tracker.hpp"

namespace tvq::conn {
namespace {

using enum DecodeError;
using test::unhex;

Bytes encoded(const std::vector<ConnFrame>& frames) {
  WireWriter out;
  for (const ConnFrame& frame : frames) frame.encode(out);
  return out.take();
}

TEST(ConnFrame, KeepsItsWireFormat) {
  const auto token = test::filled<PathToken>(0xaa);
  // An Ack holds the first high number, then for each range its length, preceded from the second
  // range on by the distance from the previous low. For 100–98, 90, 5–0 that is 100, 2, then 98 −
  // 90 = 8, 0, then 90 − 5 = 85, 5. Numbers above 63 take two bytes, so 100 is 4064.
  const Bytes wire = encoded({Ping{}, Ack{7us, {{100, 98}, {90, 90}, {5, 0}}}, Stream{6, 300, true, bytes_of("hi")},
                              Datagram{9, bytes_of("x")}, PathChallenge{token}, PathResponse{token}, Close{2}});
  EXPECT_EQ(wire, unhex("01  02 07 03 4064 02 08 00 4055 05  03 06 412c 01 02 6869  04 09 01 78"
                        "05 aaaaaaaaaaaaaaaa  06 aaaaaaaaaaaaaaaa  07 02"));

  // A frame of a later version in front, and padding behind, which hides whatever follows it.
  const Bytes surrounded = concat(unhex("4081 02 ffff"), wire, unhex("00 ff"));
  // The unknown frame was skipped by its length and is not kept, so encoding again gives the plain
  // wire bytes.
  EXPECT_EQ(encoded(ConnFrame::decode_all(surrounded).value()), wire);
}

TEST(ConnFrame, RefusesWhatMakesNoSense) {
  // Counts and lengths are judged before what they announce is read: 65 ranges (4041) and 1401
  // bytes (4579) fail as such, not as Truncated, although nothing follows them.
  const std::vector<std::tuple<const char*, const char*, DecodeError>> cases{
      {"unknown type", "08", Malformed},
      {"unknown type that cannot be skipped", "4100 00", Malformed},
      {"no ranges", "02 00 00", Malformed},
      {"too many ranges", "02 00 4041", Malformed},
      {"range below zero", "02 00 01 05 06", Malformed},
      {"ranges that overlap", "02 00 02 05 00 00 00", Malformed},
      {"gap below zero", "02 00 02 05 00 06 00", Malformed},
      {"later range below zero", "02 00 02 05 00 02 04", Malformed},
      {"FIN of 2", "03 00 00 02 00", Malformed},
      {"1401 stream bytes", "03 00 00 00 4579", TooLong},
      {"1401 datagram bytes", "04 00 4579", TooLong},
      {"short token", "01 05 aabb", Truncated},
      {"short data", "04 00 02 61", Truncated},
  };
  for (const auto& [name, hex, expected] : cases)
    EXPECT_EQ(ConnFrame::decode_all(unhex(hex)).error(), expected) << name;
}

TEST(AckTracker, MergesNeighboursAndForgetsTheLowestRanges) {
  AckTracker tracker;
  const auto after = [&](std::initializer_list<std::uint64_t> numbers) {
    for (const std::uint64_t number : numbers) tracker.record(test::start_time, number, true);
    return tracker.take_ack().value().ranges;
  };
  EXPECT_EQ(after({5, 9, 0, 7}), (std::vector<AckRange>{{9, 9}, {7, 7}, {5, 5}, {0, 0}}));
  // 6 joins 5 and 7, 4 extends them downwards, and 10 and 1 attach to 9 and 0. Taking an
  // acknowledgement does not forget its ranges, so later ones repeat them.
  EXPECT_EQ(after({6, 1, 4, 10}), (std::vector<AckRange>{{10, 9}, {7, 4}, {1, 0}}));
  EXPECT_EQ(after({8, 2, 3}), (std::vector<AckRange>{{10, 0}}));

  for (std::uint64_t number = 100; number < 200; number += 2) (void)after({number});
  const auto ranges = after({200});
  EXPECT_EQ(ranges.size(), AckTracker::max_ranges);
  // The 32 highest of the separate numbers are kept: 200 − 2 × 31 = 138.
  EXPECT_EQ(ranges.back().low, 138U);
}

}  // namespace
}  // namespace tvq::conn
