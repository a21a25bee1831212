// The edge tier's frames, key bundles and capacity rules.
#include <gmock/gmock.h>

#include "support/call/signing.hpp"
#include "support/fixtures.hpp"
#include "tvq-call/edge/wire.hpp"
#include "tvq/foundation/base64.hpp"

namespace tvq::call {
namespace {

using namespace edge_message;
using test::base_key;
using testing::ElementsAre;

// Puts the 0x09 tag byte in front, as encode_edge_message writes it, so that the cases can hold
// bare JSON. The limit counts that byte too: a text of n bytes needs a limit of n + 1.
std::optional<EdgeMessage> read(std::string_view text, std::size_t limit = 4096) {
  return decode_edge_message(concat("\x09", text), limit);
}

TEST(EdgeWire, WritesAndReadsEveryKind) {
  const StageCard card{"{}", "c2ln"};
  const Chain chain{{"m", 7, {"b"}, {"key"}, "a", "sig"}};
  const std::pair<EdgeMessage, std::string_view> cases[] = {
      {Hello{"k", false, 1, false}, R"({"d":"k","hop":1,"t":"hello"})"},
      {Hello{"k", true, 2, true}, R"({"d":"k","fo":true,"hop":2,"low":true,"t":"hello"})"},
      {Welcome{"k", false, true, {"a", "b"}, {}, card, Chain{}, "x"},
       R"({"a":true,"card":{"c":"{}","s":"c2ln"},"chain":[],"d":"k","keys":"x","low":false,"sb":[],)"
       R"("t":"welcome","up":["a","b"]})"},
      {Redirect{{"a", "b"}}, R"({"t":"redirect","to":["a","b"]})"},
      {Keys{"x"}, R"({"keys":"x","t":"keys"})"},
      {Card{card, chain}, R"({"card":{"c":"{}","s":"c2ln"},)"
                          R"("chain":[{"m":"m","p":["key"],"s":["b"],"sig":"sig","signer":"a","v":7}],"t":"card"})"},
      {Up{{"a"}, {"b"}}, R"({"sb":["b"],"t":"up","up":["a"]})"},
      {Beat{3, false}, R"({"lo":false,"spare":3,"t":"beat"})"},
      {Bye{}, R"({"t":"bye"})"},
  };
  // The encoding is compared byte for byte, so the alphabetical order of the members, and a
  // hello's leaving out of "fo" and "low" when false, are part of the format.
  for (const auto& [message, text] : cases) {
    EXPECT_EQ(text_of(encode_edge_message(message)), "\x09" + std::string{text});
    EXPECT_EQ(read(text, text.size() + 1), message) << text;
    EXPECT_FALSE(read(text, text.size()));
  }
}

// An optional member of the wrong type falls back to its default, and a number out of range is
// clamped: hop 1000000 becomes 1000, spare -3 becomes 0. A required member that is absent or
// malformed loses the whole message, as does a welcome without keys.
TEST(EdgeWire, ForgivesOptionalMembersOnly) {
  const std::pair<std::string_view, std::optional<EdgeMessage>> cases[] = {
      {R"({"t":"hello","d":"k","hop":1000000,"low":"yes"})", Hello{"k", false, 1000}},
      {R"({"t":"hello","d":"k","hop":2.0})", Hello{"k"}},
      {R"({"t":"beat","spare":250000})", Beat{max_spare}},
      {R"({"t":"beat","spare":-3})", Beat{0}},
      {R"({"t":"beat","spare":7.9,"lo":true})", Beat{7, true}},
      {R"({"t":"welcome","d":"k","up":[],"keys":"x","sb":5,"card":{"c":1},"chain":[{}]})",
       Welcome{.public_key = "k", .keys = "x"}},
      {R"({"t":"welcome","d":"k","up":[]})", std::nullopt},
      {R"({"t":"welcome","d":"k","up":[1],"keys":"x"})", std::nullopt},
      {R"({"t":"card","card":{"c":"{}"}})", std::nullopt},
      {R"({"t":"hello"})", std::nullopt},
      {R"({"t":"other"})", std::nullopt},
      {R"(["t","bye"])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(read(text), message) << text;
}

TEST(EdgeKeys, BothEndsReachTheLinkKeyThatThePageDoes) {
  const auto child_secret = test::filled<Secret<32>>(1);
  const auto parent_secret = test::filled<Secret<32>>(2);
  const DhPublicKey child = crypto::x25519_public(child_secret);
  const DhPublicKey parent = crypto::x25519_public(parent_secret);
  const auto expected =
      EdgeLinkKey::from(test::unhex("cf2c674e637ae39333b72095a80653e60f8b329aa434d5376c07f18f01d46220"));
  // Each end passes its own secret and the other's public key, but both then name the child before
  // the parent, so the two calls agree on every shared input.
  EXPECT_EQ(edge_link_key(child_secret, parent, child, parent, "m"), expected);
  EXPECT_EQ(edge_link_key(parent_secret, child, child, parent, "m"), expected);
}

TEST(EdgeKeys, ABundleOpensWholeOrNotAtAll) {
  test::SeededRandom random;
  const EdgeLinkKey key = random.bytes32();
  const KeySets sets{{-1, {}}, {2, {{0, base_key(1)}, {9, base_key(2)}}}};
  const std::string bundle = seal_key_sets(key, sets, random);
  EXPECT_NE(bundle, seal_key_sets(key, sets, random));
  EXPECT_EQ(open_key_sets(key, bundle), sets);
  EXPECT_FALSE(open_key_sets(random.bytes32(), bundle));
  // 52 base64 characters decode to 39 bytes, one less than the 24-byte nonce and 16-byte tag
  // together.
  EXPECT_FALSE(open_key_sets(key, bundle.substr(0, 52)));

  // Seals any text under the right key, so that a refusal below comes from the JSON and not from
  // the cipher.
  const auto open_text = [&](std::string_view text) {
    const crypto::ExtendedNonce nonce;
    return open_key_sets(key, base64_encode(concat(nonce, crypto::xchacha_seal(key, nonce, "keys", text))));
  };
  // Sender 1 is listed twice and the later entry wins: "Qg" decodes to the single byte 'B'. The
  // extra array element is ignored, and 1e99 is clamped instead of overflowing.
  EXPECT_EQ(open_text(R"([{"e":3.0,"k":[[1,"QQ"],[1,"Qg",0]]},{"e":1e99,"k":[]}])"),
            (KeySets{{3, {{1, {'B'}}}}, {INT64_MAX, {}}}));
  for (const char* text :
       {R"([{"e":1,"k":[]},{"e":1.5,"k":[]}])", R"([{"e":1,"k":[[-1,"QQ"]]}])", R"([{"e":1}])", "{}"}) {
    EXPECT_FALSE(open_text(text)) << text;
  }
}

TEST(EdgeKeys, AParentMayAddKeysButNeitherChangeNorPileThemUp) {
  KeySets received;
  for (std::int64_t epoch = 1; epoch <= 8; ++epoch) received[epoch] = {{0, base_key(1)}};
  KeySets held;
  EXPECT_TRUE(extend_key_sets(held, received));
  EXPECT_EQ(held, KeySets(received.find(3), received.end()));
  // Neither part counts as an addition: epoch 1 is older than the six epochs kept, and sender 0 of
  // epoch 8 already has a key, which a different one must not replace.
  EXPECT_FALSE(extend_key_sets(held, {{1, {}}, {8, {{0, base_key(2)}}}}));

  // One sender is offered per call, so the cap of 128 in an epoch has to hold across calls.
  for (std::uint64_t sender = 0; sender < 500; ++sender) extend_key_sets(held, {{8, {{sender, base_key(2)}}}});
  EXPECT_EQ(held[8].size(), 128U);
}

TEST(EdgeCapacity, FillsTheUplinkWithFullThenLowThenAudioSlots) {
  EdgeCapacity capacity{.upload_kbps = 4000};
  std::array<int, 3> granted{};
  while (const auto slot = capacity.room_for(false, /*failing_over=*/true)) {
    EXPECT_EQ(capacity.room_for(false, false).has_value(), slot != SlotKind::Audio);
    // The slot must be recorded as a child, since that is how the next room_for learns that the
    // uplink is fuller; otherwise the loop would not end.
    capacity.children[std::to_string(capacity.children.size())] = {.slot = *slot};
    ++granted.at(std::to_underlying(*slot));
  }
  EXPECT_THAT(granted, ElementsAre(1, 6, 12));

  capacity.children = {{"a", {.lo = true}}};
  EXPECT_EQ(capacity.load_kbps(), 1742);
  EXPECT_EQ((EdgeCapacity{.upload_kbps = 4000}.room(/*wants_low=*/true)), SlotKind::Low);
  EXPECT_FALSE((EdgeCapacity{.upload_kbps = 1e6, .metered = true}.room_for(true, true)));
  EXPECT_EQ((EdgeCapacity{.upload_kbps = 1e6}.spare(0ms)), 16U);
  EXPECT_EQ((EdgeCapacity{.upload_kbps = 1e6, .super_relay = true}.spare(0ms)), 40U);
}

TEST(EdgeCapacity, CountsAndRecommendsOnlyFreshChildrenWithRoom) {
  EdgeCapacity capacity;
  for (std::uint32_t spare = 0; spare < 9; ++spare) capacity.children[std::to_string(spare)] = {1000ms, spare};
  // The reports date from 1000ms and count for less than 1500ms: at 2499ms they add up to 0 + 1 +
  // ... + 8 = 36, one millisecond later to 0. A child is dead once more than 3500ms have passed.
  EXPECT_EQ(capacity.spare(2499ms), 36U);
  EXPECT_EQ(capacity.spare(2500ms), 0U);
  EXPECT_THAT(capacity.redirect_targets(2500ms, {"extra"}), ElementsAre("extra"));
  EXPECT_EQ(capacity.dead_children(4500ms).size(), 0U);
  EXPECT_EQ(capacity.dead_children(4501ms).size(), 9U);

  std::set<PeerName> first_choices;
  for (Millis now = 1000ms; now < 1100ms; ++now) {
    const PeerNames targets = capacity.redirect_targets(now, {"extra"});
    ASSERT_EQ(targets.size(), 4U);
    first_choices.insert(targets.front());
  }
  // Over 100 instants the front target varies among the six children with the most spare; 0, 1 and
  // 2 never come first.
  EXPECT_THAT(first_choices, ElementsAre("3", "4", "5", "6", "7", "8"));
}

}  // namespace
}  // namespace tvq::call
