/*
 * Checks the helpers that read and write text: hex, base64, short codes, UTF-8 trimming and
 * clipping, and JSON. Each test is a table or list of literal inputs with the exact result or
 * refusal, including input that is nearly right.
 */
#include "tvq/foundation/text.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "tvq/foundation/base64.hpp"
#include "tvq/foundation/code.hpp"
#include "tvq/foundation/json.hpp"

namespace tvq {
namespace {

TEST(Hex, WritesLowerCaseAndReadsEither) {
  EXPECT_EQ(hex_encode(Bytes{0x00, 0xAB, 0x10}), "00ab10");
  // A plus sign is taken in front of a digit but not after one.
  for (const auto* text : {"0A", "0a", "+a"}) EXPECT_EQ(hex::decode(text), Bytes{0x0A});
  for (const auto* text : {"abc", "0g", "é", "a+", "-1"}) EXPECT_FALSE(hex::decode(text)) << text;
  // The digits are good hex, but the byte ff is not UTF-8 text.
  EXPECT_FALSE(hex::decode_text("ff"));
  EXPECT_FALSE(IdentityKey::from_hex(std::string(62, '0')));
}

TEST(Base64, TheStrictFormRefusesADanglingCharacterAndForeignOnes) {
  const struct {
    std::string_view text;
    std::optional<std::string_view> bytes;
  } cases[] = {
      {"", ""},
      {"QQ", "A"},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QUJDRA", "ABCD"},
      {"Q", std::nullopt},
      {"Q===", std::nullopt},
      {"QUJDR", std::nullopt},
      {"QUJDR===", std::nullopt},
      {"-_8", std::nullopt},
      {"QQ==QQ", std::nullopt},
      {"Q Q", std::nullopt},
      {"QUJD\n", std::nullopt},
  };
  for (const auto& [text, bytes] : cases) {
    // transform leaves an empty optional empty, so one comparison covers both decoded bytes and
    // refusals.
    EXPECT_EQ(base64_decode(text), bytes.transform([](std::string_view plain) { return to_bytes(plain); })) << text;
  }
  // The lenient form keeps taking what the strict one refuses.
  EXPECT_EQ(base64_decode_any("QUJDR"), to_bytes("ABC"));
}

TEST(ShortCode, ReadsWhatPeopleType) {
  const auto ones = test::filled<ShortCode>(0xFF);
  EXPECT_EQ(code::format_code(ones), "TV-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ");
  // Each character holds five bits, highest first: 08 86 42 is 00001 00010 00011 00100 0010, and
  // padded with a zero bit the last group gives the second 4.
  EXPECT_EQ(code::format_code(ShortCode{{0x08, 0x86, 0x42}}), "TV-1234-4000-0000-0000-0000-0000");
  EXPECT_EQ(code::parse_code("my code: tv zzzz zzzz-zzzzzzzz zzzz zzzz!!"), ones);
  EXPECT_EQ(code::format_code(code::parse_code("TV-OOOO-IIII-LLLL-UUUU-ABCD-9876").value()),
            "TV-0000-1111-1111-VVVV-ABCD-9876");
  // The third text has 24 valid characters besides the question mark, so skipping the mark would
  // wrongly yield a full code.
  for (const auto* text :
       {"ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ", "TV-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZ", "TV-ZZ?Z-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZZ"}) {
    EXPECT_FALSE(code::parse_code(text)) << text;
  }
}

TEST(Text, NeverCutsACharacter) {
  // The text takes 1 + 2 + 4 bytes; a cut at 6 would split the last character, so it goes
  // entirely.
  EXPECT_EQ(text::clip_bytes("aé😀", 6), "aé");
  EXPECT_EQ(text::clip_chars("😀é😀", 2), "😀é");
  EXPECT_EQ(text::trim("\u3000 a b\u00a0\n"), "a b");
  EXPECT_EQ(text::trim("  "), "");
  // ff becomes one mark, and the unfinished pair e2 82 together one more.
  EXPECT_EQ(text::lossy("a\xff\xe2\x82z"), "a\ufffd\ufffdz");
  EXPECT_FALSE(text::is_utf8("\xed\xa0\x80"));
  EXPECT_EQ(text::to_lower("ÀΣ İ"), "àς i̇");
}

TEST(Json, BoundsDepthAndNeverThrows) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(json::parse(nested(json::max_depth)));
  EXPECT_FALSE(json::parse(nested(json::max_depth + 1)));
  // Brackets inside a string are not nesting, even after an escaped quote.
  EXPECT_TRUE(json::parse("\"\\\"" + std::string(500, '[') + "\""));
  EXPECT_FALSE(json::parse(std::string_view{"1\0x", 3}));
  EXPECT_EQ(json::dump(Json{{"b", "\xff"}, {"a", 1}}), "{\"a\":1,\"b\":\"\ufffd\"}");
  EXPECT_FALSE(json::as_u64(json::member(Json(3), "key")));
  EXPECT_FALSE(json::as_u64(Json(-1)));
}

}  // namespace
}  // namespace tvq
