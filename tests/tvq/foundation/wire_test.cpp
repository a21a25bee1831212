/*
 * Checks the primitives under the wire formats: varints, length-prefixed fields, socket addresses,
 * address parsing and saturating time. Expected bytes are given as hex, and failing reads are
 * matched to their exact error, since the order of the checks decides which one is reported.
 */
#include "tvq/foundation/wire.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace tvq {
namespace {

using test::address;
using test::unhex;

TEST(Wire, VarintsTakeTheShortestForm) {
  // The values lie on both sides of each change of length, from 1 to 2, 4 and 8 bytes.
  const std::pair<std::uint64_t, std::string_view> cases[] = {
      {63, "3f"},
      {64, "4040"},
      {16'383, "7fff"},
      {16'384, "80004000"},
      {(1U << 30) - 1, "bfffffff"},
      {1U << 30, "c000000040000000"},
      {wire::max_varint, "ffffffffffffffff"},
  };
  for (const auto& [value, digits] : cases) {
    const Bytes encoded = unhex(digits);
    EXPECT_EQ(WireWriter{}.varint(value).take(), encoded);
    EXPECT_EQ(WireReader{encoded}.varint(), value);
    EXPECT_EQ(WireReader{ByteView{encoded}.first(encoded.size() - 1)}.varint().error(), DecodeError::Truncated);
  }
  // Reading is more lenient than writing: 5 in a two-byte form is accepted.
  EXPECT_EQ(WireReader{unhex("4005")}.varint(), 5U);
}

TEST(Wire, LengthsAreCheckedBeforeTheirBytes) {
  EXPECT_EQ(WireReader{unhex("02 6869")}.text(2), "hi");
  // Nothing follows the length, yet the limit is reported: it is compared first.
  EXPECT_EQ(WireReader{unhex("03")}.text(2).error(), DecodeError::TooLong);
  EXPECT_EQ(WireReader{unhex("02 68")}.text(2).error(), DecodeError::Truncated);
  EXPECT_EQ(WireReader{unhex("02 68ff")}.text(2).error(), DecodeError::Malformed);
  // The length, 2^62 - 1, passes the limit but exceeds the single byte left.
  EXPECT_EQ(WireReader{unhex("ffffffffffffffff 00")}.bytes(UINT64_MAX).error(), DecodeError::Truncated);

  const Bytes too_many = unhex("41");
  WireReader in{too_many};
  EXPECT_EQ(wire::read_ref_record(in).error(), DecodeError::Malformed);
}

TEST(Wire, SocketAddresses) {
  EXPECT_EQ(WireWriter{}.socket_address(address("192.0.2.1:9")).take(), unhex("04 c0000201 0009"));
  const Bytes v6 = WireWriter{}.socket_address(address("[fe80::1%3]:9")).take();
  // One byte of family, 16 of address and 2 of port. The scope, %3, is not sent, so it is gone
  // after reading.
  EXPECT_EQ(v6.size(), 19U);
  EXPECT_EQ(WireReader{v6}.socket_address(), address("[fe80::1]:9"));
  EXPECT_EQ(WireReader{ByteView{v6}.first(18)}.socket_address().error(), DecodeError::Truncated);
  EXPECT_EQ(WireReader{unhex("05 c0000201 0009")}.socket_address().error(), DecodeError::Malformed);
}

TEST(Address, ParsesOnlyLiteralAddressesWithPorts) {
  for (const auto* text : {"10.0.0.1:65535", "[2001:db8::7]:1", "[::ffff:10.1.2.3]:0"}) {
    EXPECT_EQ(address(text).to_string(), text);
  }
  // An IPv6 address needs brackets to set its port apart, and an IPv4 address may not have them.
  for (const auto* text : {"10.0.0.1", "10.0.0.1:65536", "::1:80", "[10.0.0.1]:80", "example.org:80", "[:80", ":"}) {
    EXPECT_FALSE(SocketAddress::parse(text)) << text;
  }
  EXPECT_EQ(udp::unmap_ipv4(address("[::ffff:192.0.2.7]:4000")), address("192.0.2.7:4000"));
}

TEST(Address, PrivateRanges) {
  for (const auto* ip :
       {"172.31.255.255", "169.254.1.1", "127.0.0.2", "::ffff:10.1.2.3", "fd00::1", "fe80::1", "::1"}) {
    EXPECT_TRUE(udp::is_private_ip(*IpAddress::parse(ip))) << ip;
  }
  for (const auto* ip : {"172.32.0.0", "100.64.0.1", "0.0.0.0", "::", "fec0::1", "2001:db8::1"}) {
    EXPECT_FALSE(udp::is_private_ip(*IpAddress::parse(ip))) << ip;
  }
}

TEST(Time, HostileValuesSaturate) {
  const UnixSeconds huge{UINT64_MAX};
  EXPECT_EQ(huge + 1h, huge);
  EXPECT_EQ(UnixSeconds{5} - 1h, UnixSeconds{0});
  // A sum that wrapped round would land before the start time.
  EXPECT_GT(huge.instant() + from_seconds(UINT64_MAX), test::start_time);
}

}  // namespace
}  // namespace tvq
