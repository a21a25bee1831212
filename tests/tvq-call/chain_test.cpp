/*
 * Checks who may speak for a meeting as its host changes. A chain of signed links leads from the
 * invite's host key to the current host and its successors, and a stage card counts when someone
 * at the end of that chain signed it. The fixture builds one sound chain, and the tests then
 * extend, forge or compare chains and cards derived from it. The rest pins down the parsing of
 * stage content and the text, hash, random and base64 helpers, whose results have to agree with
 * JavaScript.
 */
#include <gmock/gmock.h>

#include "support/call/signing.hpp"
#include "support/fixtures.hpp"
#include "tvq-call/mulberry32.hpp"
#include "tvq-call/text.hpp"
#include "tvq/foundation/base64.hpp"
#include "tvq/foundation/json.hpp"

namespace tvq::call {
namespace {

using test::meeting;
using test::signed_card;
using test::signed_link;
using test::stage_of;

// The chain holds two links by the host, both of version 1, the second of which replaces successor
// second with heir; heir then signs version 2 and names second. The identities are declared before
// the chain because its links are signed with them.
struct Succession : testing::Test {
  CallIdentity host = test::call_identity(1);
  CallIdentity heir = test::call_identity(2);
  CallIdentity second = test::call_identity(3);
  CallIdentity stranger = test::call_identity(4);
  Chain chain{signed_link(host, 1, {second}), signed_link(host, 1, {heir}), signed_link(heir, 2, {second})};

  // With no links, the invite's host is the whole chain.
  bool accepts(const StageCard& card, const Chain& links = {}) const {
    return verify_stage_record(card, meeting, host.public_key(), links).has_value();
  }
};

TEST_F(Succession, VerifiesALinkWrittenByJavaScript) {
  const std::string text =
      R"({"m":"café \"1\"\n\u001f","v":7,"s":["5bfea915563e761e"],)"
      R"("p":["AgTVapHuzowHf0mMjG9b8AEyInV19bg/FnqEPOSwxzk="],"signer":"5bfea915563e761e",)"
      R"("sig":"6tIH+ug+l8IcqBIQhHOO/CFZ3A+KdpBDiI1FmMqGc0kbEwysT4/RSQ4Ur9IRG1UkRaFIai3iwo2s5pfmJsynCw=="})";
  const auto link = SuccessionCert::from_json(json::parse(text).value()).value();
  EXPECT_EQ(host.id(), "5bfea915563e761e");
  // Byte for byte the same text: the order of the members, 7 without a fraction and the escapes
  // must all survive the round trip.
  EXPECT_EQ(link.to_json_text(), text);
  // Takes the meeting from the link itself, since this one was not written for the fixture's
  // meeting.
  EXPECT_TRUE(verify_chain({link}, link.meeting_id, host.public_key()));
}

TEST_F(Succession, LeadsFromTheInviteToTodaysHost) {
  // The signer of the last link is the host and the successors come from that link alone. The keys
  // cover just these two members, so the invite's host is no longer among them.
  const ChainView view = verify_chain(chain, meeting, host.public_key()).value();
  EXPECT_EQ(view.host, heir.id());
  EXPECT_EQ(view.successors, MemberList{second.id()});
  EXPECT_EQ(view.keys,
            (MemberMap<Bytes>{{heir.id(), to_bytes(heir.public_key())}, {second.id(), to_bytes(second.public_key())}}));
  EXPECT_EQ(verify_chain({}, meeting, host.public_key()).value().host, host.id());
  // One link repeated up to the limit is accepted, so an equal version is no rollback. One more
  // link is refused in the next test.
  EXPECT_TRUE(verify_chain(Chain(max_chain_links, chain[0]), meeting, host.public_key()));
}

TEST_F(Succession, RefusesForgedChains) {
  // Alters the last link of a copy. With a signer the link is signed again, so the check under
  // test is reached instead of failing on the signature; without one the old signature stays.
  const auto changed = [&](auto change, const CallIdentity* signer = nullptr) {
    Chain forged = chain;
    change(forged.back());
    if (signer) test::sign(forged.back(), *signer);
    return forged;
  };
  const std::string stranger_key = base64_encode(stranger.public_key());
  // Each case names the error it must end in, which also fixes the order of the checks. Version
  // 0.5 falls below the 1 before it; chain[2] alone has heir signing without having been named; a
  // signature cut to 40 characters is still base64 but decodes to 30 bytes, so it is a bad
  // signature and not a bad encoding.
  const std::pair<Chain, std::string_view> cases[] = {
      {Chain(max_chain_links + 1, chain[0]), "Shape"},
      {changed([](auto& link) { link.meeting_id = "other"; }, &heir), "CertShape"},
      {changed([](auto& link) { link.successor_keys.clear(); }, &heir), "CertShape"},
      {{signed_link(host, 1, std::vector(succ_max + 1, heir))}, "CertShape"},
      {changed([](auto& link) { link.version = 0.5; }, &heir), "Rollback"},
      {{chain[2]}, "SignerNotAuthorised"},
      {{chain[0], chain[1], signed_link(second, 2, {})}, "SignerNotAuthorised"},  // named once, but not last
      {changed([](auto& link) { link.signature = "not base64"; }), "SigEncoding"},
      {changed([](auto& link) { link.signature.resize(40); }), "BadSignature"},
      {changed([](auto& link) { link.version = 3; }), "BadSignature"},
      {changed([](auto&) {}, &stranger), "BadSignature"},
      {changed([&](auto& link) { link.successor_keys = {stranger_key}; }, &heir), "IdKeyMismatch"},
  };
  for (const auto& entry : cases) {
    const auto view = verify_chain(entry.first, meeting, host.public_key());
    EXPECT_EQ(view ? "accepted" : to_string(view.error()), entry.second) << &entry - cases;
  }
}

TEST_F(Succession, BothPartitionsReachTheSameVerdict) {
  // These links carry no signature: the comparison looks at who took over under which will and
  // does not verify.
  const auto link = [](MemberId signer, double version, MemberList successors = {}) {
    return SuccessionCert{.version = version, .successors = std::move(successors), .signer = std::move(signer)};
  };
  const SuccessionCert will = link("h", 1, {"z", "m", "a"});
  // A negative verdict puts the first chain's host ahead. Under the shared will z, m, a the host h
  // comes before its successors, z against a gives 0 - 2 = -2, and a name outside the will comes
  // after those in it. Where the will does not decide, names do: c against b gives 1, and a beats
  // b although b has version 9.
  const std::tuple<Chain, Chain, int> cases[] = {
      {{will}, {will, link("h", 2)}, 0},
      {{will}, {will, link("z", 2)}, -1},
      {{link("a", 1)}, {link("b", 9)}, -1},
      {{will, link("z", 2)}, {will, link("a", 2)}, -2},
      {{will, link("z", 3)}, {will, link("h", 2, {"a", "z"}), link("a", 3)}, 1},  // the newer will counts
      {{will, link("m", 2)}, {will, link("b", 2)}, -8},
      {{will, link("c", 2)}, {will, link("b", 2)}, 1},
  };
  for (const auto& [a, b, verdict] : cases) {
    EXPECT_EQ(compare_chains(a, b), verdict);
    // Each side compares from its own end, so swapping the chains must flip the sign and nothing
    // else.
    EXPECT_EQ(compare_chains(b, a), -verdict);
  }
}

TEST_F(Succession, OnlyTheCurrentHostOrItsSuccessorSignsTheStage) {
  const StageContent stage = stage_of(host, 3);
  EXPECT_EQ(verify_stage_record(signed_card(host, stage), meeting, host.public_key(), {}), stage);
  EXPECT_TRUE(accepts(signed_card(heir, stage_of(heir, 3)), chain));
  // The named successor may sign before it has a link of its own, so it can step in when the host
  // is gone.
  EXPECT_TRUE(accepts(signed_card(second, stage_of(second, 3)), chain));

  EXPECT_FALSE(accepts(signed_card(heir, stage_of(heir, 3))));
  // Having handed over, the invite's host has lost its right to sign.
  EXPECT_FALSE(accepts(signed_card(host, stage), chain));
  // The signer must also be the host that the content names.
  EXPECT_FALSE(accepts(signed_card(second, stage_of(heir, 3)), chain));
  // A link signed by its own beneficiary does not connect to the invite's key.
  EXPECT_FALSE(accepts(signed_card(stranger, stage_of(stranger, 3)), {signed_link(stranger, 1, {})}));
  EXPECT_FALSE(verify_stage_record(signed_card(host, stage), "other", host.public_key(), {}));

  StageCard padded = signed_card(host, stage);
  // The space changes nothing in the JSON, but the signature covers the exact text.
  padded.content += ' ';
  EXPECT_FALSE(accepts(padded));

  // Under the neutral point as a key, the plain verification equation holds for any message.
  Bytes neutral(32);
  neutral[0] = 1;
  // The signature is the neutral point followed by a zero scalar. With a neutral key both sides of
  // the equation are neutral whatever the hash, so something beyond the equation has to refuse it.
  const StageCard trivial{padded.content, base64_encode(concat(neutral, Bytes(32)))};
  EXPECT_FALSE(verify_stage_record(trivial, meeting, neutral, {}));
}

TEST(StageContent, HasAFixedShape) {
  const std::string signing_key = base64_encode(Bytes(32, 1));
  Json sound = R"({"m": "m", "v": 3.0, "h": "h", "p": [["a", 1, "", "more"]]})"_json;
  // The sound content bends the shape where that is allowed: 3.0 is written back as 3, the fourth
  // element of the entry is dropped and the absent r becomes an empty list.
  sound["p"][0][2] = signing_key;
  EXPECT_EQ(json::dump(StageCard::parse_content(json::dump(sound)).value().to_json()),
            R"({"h":"h","m":"m","p":[["a",1,")" + signing_key + R"("]],"r":[],"v":3})");

  // Each fault replaces one member of the sound content. An absent r is fine but null is not, and
  // the space before a valid key shows that lenient base64 does not get through here.
  const std::pair<const char*, Json> faults[] = {{"v", -1},
                                                 {"v", 1.5},
                                                 {"h", 1},
                                                 {"r", nullptr},
                                                 {"r", Json(33, "a")},
                                                 {"p", Json(33, sound["p"][0])},
                                                 {"p", R"([["a", 1]])"_json},
                                                 // The signing key is base64 of 32 bytes.
                                                 {"p", R"([["a", 1, "key"]])"_json},
                                                 {"p", Json::array({Json::array({"a", 1, base64_encode(Bytes(31))})})},
                                                 {"p", Json::array({Json::array({"a", 1, base64_encode(Bytes(33))})})},
                                                 {"p", Json::array({Json::array({"a", 1, " " + signing_key})})}};
  for (const auto& [key, value] : faults) {
    Json broken = sound;
    broken[key] = value;
    EXPECT_FALSE(StageCard::parse_content(json::dump(broken))) << broken;
  }
}

TEST(CallText, AgreesWithJavaScript) {
  // JavaScript drops the sign of negative zero, writes whole numbers below 1e21 without an
  // exponent and fills up with zeros after the shortest digits that identify the double.
  const std::pair<double, const char*> numbers[] = {{7, "7"},
                                                    {-0.0, "0"},
                                                    {-2.5, "-2.5"},
                                                    {0.00125, "0.00125"},
                                                    {1.5e15, "1500000000000000"},
                                                    {123456789012345678901.0, "123456789012345680000"}};
  for (const auto& [number, text] : numbers) EXPECT_EQ(json::number_text(number), text);

  // The text mixes one, two and four byte characters of UTF-8, where JavaScript counts UTF-16
  // units, so hashing the wrong units would show.
  EXPECT_EQ(hash32("a\u00e9\U0001F600"), 1594727666U);
  Mulberry32 draws{1};
  // Exact comparison is right: a draw is a 32-bit integer divided by 2^32, which a double holds
  // without rounding.
  EXPECT_EQ(draws.next(), 0.6270739405881613);
  EXPECT_EQ(draws.next(), 0.002735721180215478);
}

TEST(CallText, Base64) {
  for (const auto& [plain, text] : {std::pair{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foobar", "Zm9vYmFy"}}) {
    EXPECT_EQ(base64_encode(plain), text);
    EXPECT_EQ(base64_decode_any(text), to_bytes(plain));
  }
  // Both alphabets may be mixed: the values are 62, 63, 62, 63, whose 24 bits are fb ff bf.
  EXPECT_EQ(base64_decode_any("-_+/"), test::unhex("fbffbf"));
  EXPECT_EQ(base64_decode_any("QQ"), to_bytes("A"));
  // Decoding ends at the padding and ignores what follows, while a space before it, as in the next
  // line, is an error.
  EXPECT_EQ(base64_decode_any("QQ==Q !"), to_bytes("A"));
  EXPECT_FALSE(base64_decode_any("Q Q"));
}

}  // namespace
}  // namespace tvq::call
