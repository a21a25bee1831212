/*
 * Drives the congestion controller through simulated round trips and compares its mode, window and
 * pacing rate with values worked out by hand. A call of round() takes a delivery sample, lets 100
 * ms pass and reports losses before the acknowledgement that closes the round. Acknowledging
 * 100'000 bytes therefore means a bandwidth of 1 byte per microsecond, and the expected windows
 * are mostly bandwidth × round trip × a gain. The smoothing of round-trip times is tested
 * separately at the end.
 */
#include "tvq/transport/congestion.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace tvq {
namespace {

using enum Congestion::Mode;

struct CongestionTest : testing::Test {
  void SetUp() override { congestion.on_rtt_sample(now, rtt); }

  /// One round trip that delivers `acked` bytes.
  void round(std::uint64_t acked, std::uint64_t lost = 0, bool app_limited = false) {
    const DeliverySample sample = congestion.on_sent(now, 0, app_limited);
    now += rtt;
    congestion.on_loss(lost);
    congestion.on_ack(now, acked, sample, in_flight);
  }

  double pacing_rate() const { return congestion.pacing_rate(rtt); }

  static constexpr Micros rtt = 100ms;
  Instant now = test::start_time;
  std::uint64_t in_flight = 0;
  Congestion congestion;
};

TEST_F(CongestionTest, StartsFromAGuessAndNeverStandsStill) {
  EXPECT_EQ(congestion.window(), 39'424U);
  // 39'424 bytes / 100'000 µs × 2.885.
  EXPECT_NEAR(pacing_rate(), 1.1373824, 1e-9);
  round(100);
  EXPECT_EQ(congestion.window(), 4928U);
  // The measured 0.001 bytes per microsecond would nearly stop the sender, so a floor of 1232
  // bytes per round trip applies.
  EXPECT_DOUBLE_EQ(pacing_rate(), 0.01232);
}

TEST_F(CongestionTest, DrainsAtThePlateauAndThenProbesInCycles) {
  // This is more than bandwidth × round trip, 100'000 bytes, so Drain lasts until the value is
  // lowered to that amount.
  in_flight = 300'000;
  for (const std::uint64_t acked : {25'000, 50'000, 100'000, 100'000, 100'000}) round(acked);
  for (int i = 0; i < 3; ++i) round(100, 0, true);
  EXPECT_EQ(congestion.mode(), Startup) << "rounds with nothing to send prove nothing";
  EXPECT_EQ(congestion.window(), 288'500U);

  round(100'000);
  round(100'000);
  EXPECT_EQ(congestion.mode(), Drain);
  EXPECT_DOUBLE_EQ(pacing_rate(), 1 / 2.885);

  in_flight = 100'000;
  round(100'000);
  EXPECT_EQ(congestion.mode(), ProbeBandwidth);
  EXPECT_EQ(congestion.window(), 200'000U);
  for (const double gain : {1.0, 1.0, 1.0, 1.0, 1.0, 1.25, 0.75, 1.0}) {
    // With this, acknowledgements arrive just over one round trip apart, and the gain moves on by
    // a step each round.
    now += 1us;
    round(100'000);
    EXPECT_DOUBLE_EQ(pacing_rate(), gain);
  }
}

TEST_F(CongestionTest, ForgetsOldBandwidthAndOldRoundTrips) {
  round(200'000);
  round(150'000);
  // These are rounds 3 to 11. The 2 bytes/µs of round 1 still count after round 11 and are gone
  // after round 12; the 1.5 of round 2 go one round later.
  for (int i = 0; i < 9; ++i) round(100'000);
  EXPECT_EQ(congestion.window(), 400'000U);
  round(100'000);
  EXPECT_EQ(congestion.window(), 300'000U);
  round(100'000);
  EXPECT_EQ(congestion.window(), 200'000U);

  congestion.on_rtt_sample(test::start_time + 10s, 2 * rtt);
  EXPECT_EQ(congestion.window(), 200'000U);
  // The 100 ms minimum from SetUp still held at ten seconds. Now it has lapsed, and the window is
  // 1 × 200'000 × 2.
  congestion.on_rtt_sample(test::start_time + 11s, 2 * rtt);
  EXPECT_EQ(congestion.window(), 400'000U);
}

TEST_F(CongestionTest, HeavyLossCapsTheWindowAndLightLossLiftsTheCap) {
  round(50'000, 3695);
  congestion.on_loss(9000);
  congestion.on_spurious_loss(9000);
  round(50'000);
  EXPECT_EQ(congestion.mode(), Startup);

  // 3696 is 3 × 1232, and one byte less left the mode alone. The cap becomes 0.85 × 50'000.
  round(50'000, 3696);
  EXPECT_EQ(congestion.mode(), ProbeBandwidth);
  EXPECT_EQ(congestion.window(), 42'500U);
  round(50'000, 2000);
  EXPECT_EQ(congestion.window(), 42'500U);
  // A loss of 1000 in 100'000 bytes, 1 %, raises the cap by an eighth; 2000 in 52'000 did not.
  round(99'000, 1000);
  EXPECT_EQ(congestion.window(), 42'500U + 42'500 / 8);

  // Growing by an eighth a round, the cap would pass 2^64 well before round 400. The window then
  // rests on bandwidth alone: 1 × 100'000 × 2.
  for (int i = 0; i < 400; ++i) round(100'000);
  EXPECT_EQ(congestion.window(), 200'000U) << "the cap must outgrow its type without wrapping";
}

TEST(CongestionOnAShortPath, TheWindowCoversAcknowledgementsHeldBack) {
  // 50 µs there and back, 100 bytes a microsecond: the receiver's delay before it acknowledges is most of the round.
  Congestion congestion;
  Instant now = test::start_time;
  congestion.on_rtt_sample(now, 50us);
  const DeliverySample sample = congestion.on_sent(now, 0, false);
  now += 50us;
  congestion.on_ack(now, 5'000, sample, 0);
  EXPECT_GE(congestion.window(), 100 * to_micros(RttEstimator::max_ack_delay));
}

TEST(RttEstimator, SmoothsAndDiscountsThePeersDelay) {
  RttEstimator rtt;
  rtt.update(80ms, 0ms);
  EXPECT_EQ(std::pair(rtt.smoothed(), rtt.variation()), std::pair(80'000us, 40'000us));
  // Smoothed: 7/8 × 80 + 1/8 × 40 = 75 ms. Variation: 3/4 × 40 + 1/4 × |80 − 40| = 40 ms, measured
  // against the old smoothed value.
  rtt.update(40ms, 0ms);
  EXPECT_EQ(std::pair(rtt.smoothed(), rtt.variation()), std::pair(75'000us, 40'000us));

  // Of the reported 8 ms only 5 are deducted: 20'000 − 5'000. The 8'500 µs sample is taken whole,
  // since the same deduction would leave a mere 3'500.
  for (const auto& [latest, sample] : {std::pair{20'000us, 15'000us}, {8500us, 8500us}}) {
    RttEstimator fresh;
    fresh.update(latest, 8ms);
    EXPECT_EQ(fresh.smoothed(), sample);
  }
}

}  // namespace
}  // namespace tvq
