/*
 * Checks cookies that tie a requester's address and a label to a limited time. A cookie comes from
 * make, and check accepts it only with the same address, port and label, in the period in which it
 * was made or the next.
 */
#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "tvq/foundation/address_cookies.hpp"

namespace tvq {
namespace {

const SocketAddress requester = test::address("44.0.0.1:7000");

TEST(AddressCookies, HoldThroughTheNextPeriodOnly) {
  // The times fit periods of 120 s: 1000 s lies in 960–1080 and the next period ends at 1200. 959
  // s is before the period of the making, so a clock set back does not validate the cookie either.
  const std::pair<Micros, bool> cases[] = {{1000s, true}, {1199s, true}, {1200s, false}, {959s, false}};
  for (const auto& [checked, holds] : cases) {
    test::SeededRandom random;
    AddressCookies cookies{random};
    const Cookie cookie = cookies.make(Instant{1000s}, requester, "label");
    EXPECT_EQ(cookies.check(Instant{checked}, requester, "label", cookie), holds) << to_seconds(checked);
    EXPECT_FALSE(cookies.check(Instant{1200s}, requester, "label", cookie));
  }
}

TEST(AddressCookies, AreBoundToAddressAndLabel) {
  test::SeededRandom random;
  AddressCookies cookies{random};
  const Instant now = test::start_time;
  const Cookie cookie = cookies.make(now, requester, "label");

  EXPECT_FALSE(cookies.check(now, requester, "other", cookie));
  EXPECT_FALSE(cookies.check(now, test::address("44.0.0.1:7001"), "label", cookie));
  EXPECT_FALSE(cookies.check(now, test::address("44.0.0.2:7000"), "label", cookie));
  // A cookie that is cut short or empty is refused, not compared as far as it goes.
  EXPECT_FALSE(cookies.check(now, requester, "label", ByteView{cookie}.first(15)));
  EXPECT_FALSE(cookies.check(now, requester, "label", {}));
}

}  // namespace
}  // namespace tvq
