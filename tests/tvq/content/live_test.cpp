/*
 * Checks invites to live streams: their signed text code, the call key inside them, title cleaning
 * and the fan-out plan. The fixture holds a host key and creates invites with it, while code_of()
 * puts together the same code by hand. That gives an independent check of to_code(), and a way to
 * sign titles that create() would have changed.
 */
#include "tvq/content/live.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "tvq/foundation/call_identity.hpp"

namespace tvq {
namespace {

class Live : public testing::Test {
 protected:
  LiveInvite::Created create(std::string_view title) { return LiveInvite::create(host, title, {0x1234}, random); }

  /// A code that the host has signed, whatever it holds.
  std::string code_of(const LiveInvite& invite, std::string_view title) {
    // A version byte, the id, both public keys, the time and the title behind its 16-bit length.
    // The signature covers a context string and these fields, but only the fields and the
    // signature go into the code.
    const Bytes fields = concat("\1", invite.id, host.public_key(), invite.call_key, big_endian(std::uint64_t{0x1234}),
                                big_endian(static_cast<std::uint16_t>(title.size())), title);
    return "tvlive1:" + hex_encode(concat(fields, host.sign(concat("tvlive/v1/invite", fields))));
  }

  test::SeededRandom random;
  // Must stay below random, which has to exist before the host key is drawn from it.
  const crypto::SigningKey host = crypto::SigningKey::from_seed(random.bytes32());
};

TEST_F(Live, AViewerCanVerifyWhatTheHostSignsInTheStream) {
  const auto [invite, seed] = create("Launch");
  // Codes can be compared as text because Ed25519 gives the same signature for the same key and
  // message.
  EXPECT_EQ(invite.to_code(), code_of(invite, "Launch"));
  const LiveInvite received = LiveInvite::parse(" \n" + invite.to_code() + "\t").value();
  EXPECT_EQ(received, invite);
  EXPECT_TRUE(crypto::ed25519_verify(received.call_key, "card", CallIdentity::from_seed(seed).sign("card")));

  // The seed follows from the host's key and the id, so the host need not store it. Another key,
  // or the new id of a second invite with the same title, gives another seed.
  EXPECT_TRUE(live::call_seed(host, received.id) == seed) << "the host finds its seed again";
  EXPECT_FALSE(live::call_seed(crypto::SigningKey::from_seed(random.bytes32()), received.id) == seed);
  EXPECT_FALSE(create("Launch").call_seed == seed);
}

TEST_F(Live, AStreamNamedAgainKeepsItsIdAndKey) {
  const LiveInvite first = create("Livestream").invite;
  const LiveInvite named = LiveInvite::reissue(host, first.id, " Morning walk\n", {0x1235});
  EXPECT_EQ(LiveInvite::parse(named.to_code()), named);
  EXPECT_EQ(named.title, "Morning walk");
  EXPECT_EQ(named.id, first.id);
  EXPECT_EQ(named.call_key, first.call_key);
  EXPECT_EQ(named.host, first.host);
}

TEST_F(Live, TitlesAreCleanedAndCut) {
  // Control characters vanish even inside the title, with nothing in their place, so a and b join.
  // Blanks go from both ends, the no-break space included.
  EXPECT_EQ(create(" \x01 a\nb\u0085\x7f\u00a0").invite.title, "ab");
  EXPECT_EQ(create(std::string(200, 'a')).invite.title, std::string(120, 'a'));
  // The limit is 120 bytes. The last letter takes two and would end at 121, so it is dropped whole
  // rather than split.
  EXPECT_EQ(create(std::string(119, 'a') + "é").invite.title, std::string(119, 'a'));
}

TEST_F(Live, AnyAlteredOrIllFormedCodeIsRefused) {
  const LiveInvite invite = create("Launch").invite;
  const std::string code = invite.to_code();
  for (std::size_t at = 0; at < code.size(); ++at) {
    std::string altered = code;
    // Hits the prefix, the fields and the signature alike, and always puts in a different
    // character.
    altered[at] = code[at] == '0' ? '1' : '0';
    EXPECT_FALSE(LiveInvite::parse(altered)) << at;
  }
  // Reading allows titles of up to 480 bytes, four times what create() writes. The codes refused
  // below are properly signed or only lengthened, so the signature alone would not explain every
  // refusal.
  EXPECT_TRUE(LiveInvite::parse(code_of(invite, std::string(480, 'a'))));
  for (const std::string& bad :
       {code + "0", code + "00", code_of(invite, std::string(481, 'a')), code_of(invite, "\xff")}) {
    EXPECT_FALSE(LiveInvite::parse(bad)) << bad;
  }
}

TEST_F(Live, FanoutFollowsTheUplinkUpToACap) {
  using Plan = std::array<live::Fanout, 3>;
  EXPECT_EQ(live::fanout_plan(1000), (Plan{{{"low", 3}, {"sd", 1}, {"hd", 0}}}));
  // However large the uplink, each quality stops at 24.
  EXPECT_EQ(live::fanout_plan(1U << 29), (Plan{{{"low", 24}, {"sd", 24}, {"hd", 24}}}));
}

}  // namespace
}  // namespace tvq
