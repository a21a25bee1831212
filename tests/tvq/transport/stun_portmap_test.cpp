/*
 * Checks the STUN and port-mapping code against hand-written hex messages and short HTTP and XML
 * snippets, with no network involved. Small helpers wrap the varying part of a message in a valid
 * frame, so a rejection comes from the part under test. The tests share only the constant
 * transaction id.
 */
#include <gmock/gmock.h>

#include "support/fixtures.hpp"
#include "tvq/transport/portmap.hpp"
#include "tvq/transport/stun.hpp"

namespace tvq {
namespace {

using test::address;
using test::unhex;

// The transaction and the masked addresses are those of RFC 5769.
const std::string transaction = "b7e7a701bc34d686fa87dfae";

// Computes the header length from the attributes, so a malformed case is wrong inside its
// attributes and not in the outer length. An empty result can mean a rejected response.
std::optional<SocketAddress> mapped_by(const std::string& attributes, const std::string& type = "0101") {
  const Bytes body = unhex(attributes);
  const auto response = stun::parse_binding_response(
      concat(unhex(type), big_endian(static_cast<std::uint16_t>(body.size())), unhex("2112a442" + transaction), body));
  if (!response) return std::nullopt;
  EXPECT_EQ(response->transaction.hex(), transaction);
  return response->mapped;
}

TEST(Stun, WritesRequestsAndReadsResponses) {
  EXPECT_EQ(stun::binding_request(*stun::TransactionId::from_hex(transaction)),
            unhex("00010000 2112a442" + transaction));

  // The length 000b counts 11 bytes of text; the trailing 20 pads the value to a 4-byte boundary,
  // and the parser must skip it to find the next attribute.
  const std::string software = "8022 000b 7465737420766563746f72 20";
  const std::string plain = "0001 0008 0001 0009 0a000001";
  // Port and address are XORed with the cookie 2112a442: a147 ^ 2112 = 8055, or 32853, and
  // e112a643 gives c0000201, or 192.0.2.1.
  const std::string masked = "0020 0008 0001 a147 e112a643";
  // The masked address wins over the plain one, which is used only as a fallback below.
  EXPECT_EQ(mapped_by(software + plain + masked), address("192.0.2.1:32853"));
  EXPECT_EQ(mapped_by("0020 0014 0002 a147 0113a9faa5d3f179bc25f4b5bed2b9d9"),
            address("[2001:db8:1234:5678:11:2233:4455:6677]:32853"));
  EXPECT_EQ(mapped_by(plain + software), address("10.0.0.1:9"));

  EXPECT_EQ(mapped_by(masked, "0111"), std::nullopt);
  // A valid plain address does not rescue a response whose later attribute is truncated, has too
  // few bytes for its family or names an unknown family.
  for (const std::string& bad : {software, plain + "8022 0008 00", plain + "0020 0008 0002 a147 e112a643",
                                 plain + "0020 0008 0003 a147 e112a643"}) {
    EXPECT_EQ(mapped_by(bad), std::nullopt) << bad;
  }
}

TEST(PortMap, Pcp) {
  const auto nonce = test::filled<portmap::PcpNonce>(7);
  const std::string mapped = "00000000000000000000ffff";
  EXPECT_EQ(
      portmap::pcp_request(address("192.168.1.5:4000"), nonce),
      unhex("02010000 00000e10" + mapped + "c0a80105" + nonce.hex() + "11000000 0fa0 0fa0" + mapped + "00000000"));

  const auto response = [&](const std::string& lifetime) {
    return unhex("0281ff00" + lifetime + std::string(32, '0') + nonce.hex() + "11000000 0fa0 1388" + mapped +
                 "cb007101");
  };
  const SocketAddress outside = address("203.0.113.1:5000");
  // The granted 7200 seconds are cut to 3600, and 2 seconds are raised to 30; zero yields no
  // lease.
  EXPECT_EQ(portmap::parse_pcp_response(response("00001c20"), nonce), (portmap::Lease{outside, 3600s}));
  EXPECT_EQ(portmap::parse_pcp_response(response("00000002"), nonce), (portmap::Lease{outside, 30s}));
  EXPECT_FALSE(portmap::parse_pcp_response(response("00000000"), nonce));
  EXPECT_FALSE(portmap::parse_pcp_response(ByteView{response("00001c20")}.first(59), nonce));
  // These offsets hit the version, opcode, result code and the first and last nonce bytes. Byte 2
  // is reserved and already holds ff in the accepted response.
  for (const std::size_t checked : {0, 1, 3, 24, 35}) {
    Bytes altered = response("00001c20");
    altered[checked] ^= 8;
    EXPECT_FALSE(portmap::parse_pcp_response(altered, nonce)) << checked;
  }
}

TEST(PortMap, FollowsUrlsOnlyToThePrivateAddressThatAnswered) {
  const auto location = [](const std::string& url, std::string_view responder = "192.168.1.1") {
    return portmap::find_location(bytes_of("HTTP/1.1 200 OK\r\n Location : " + url + "\r\n"),
                                  *IpAddress::parse(responder));
  };
  using portmap::DeviceUrl;
  const DeviceUrl device{address("192.168.1.1:5000"), "/"};
  EXPECT_EQ(location("http://192.168.1.1/desc.xml"), (DeviceUrl{address("192.168.1.1:80"), "/desc.xml"}));
  EXPECT_EQ(location("http://192.168.1.1:5000"), device);
  EXPECT_FALSE(location("http://192.168.1.2/"));
  EXPECT_FALSE(location("https://192.168.1.1/"));
  EXPECT_FALSE(location("http://router/"));
  // Matching the responder is not enough: a public address is refused too.
  EXPECT_FALSE(location("http://203.0.113.1/", "203.0.113.1"));

  const auto control = [&](const std::string& url) {
    const auto found = portmap::find_control_url(
        "<service><serviceType>Layer3Forwarding</serviceType><controlURL>/other</controlURL></service>"
        "<service><serviceType> WANPPPConnection </serviceType><controlURL>" +
            url + "</controlURL></service>",
        device);
    return found ? std::optional{found->url} : std::nullopt;
  };
  // A relative path gains a leading slash and keeps the device's host and port; an absolute URL
  // may change the port but not the address.
  EXPECT_EQ(control("ctl/IPConn"), (DeviceUrl{device.host, "/ctl/IPConn"}));
  EXPECT_EQ(control("http://192.168.1.1:81/c"), (DeviceUrl{address("192.168.1.1:81"), "/c"}));
  EXPECT_FALSE(control("http://127.0.0.1:81/c"));
}

}  // namespace
}  // namespace tvq
