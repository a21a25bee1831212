/*
 * Checks how a 32-byte key is turned into 24 words, parsed back from what a user types, and
 * protected against guessing. The words come from two lists, 0 for Indonesian and 1 for English,
 * which are pinned by digest and by the properties that the parser and the suggestions rely on.
 * Keys are made by key_of and written out by joined or key_text, then fed to parse_recovery_words
 * or to RecoveryAttempts. Time is passed to the latter as a number, so the lock-out is tested
 * without waiting.
 */
#include "tvq-ffi/rkwords.hpp"

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tvq/foundation/crypto/hash.hpp"
#include "tvq/foundation/text.hpp"

namespace tvq::ffi::rkwords {
namespace {

using testing::ElementsAre;

RootKey key_of(std::uint8_t seed) {
  std::array<std::uint8_t, 32> bytes{};
  // The sum wraps at 256: seed 1 gives 31, 38, 45 and so on. As 31 is odd, different seeds give
  // different first bytes and so different keys.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
  return RootKey::from_prefix(bytes);
}

std::string joined(std::span<const std::string_view> words, std::string_view between = " ") {
  std::string text;
  // The separator follows the last word too, so text appended to the result starts a new word, and
  // the digests below cover a final newline.
  for (const std::string_view word : words) text += std::string{word} + std::string{between};
  return text;
}

std::string code(const std::expected<Parsed, EngineError>& outcome) { return outcome ? "ok" : outcome.error().code; }

TEST(RecoveryWords, TheListsNeverChange) {
  // Every Recovery Key ever written down is read back with these very lists.
  const std::pair<std::size_t, const char*> pinned[] = {
      {0, "0a74e3a01b24eba2f75dbbe3af8806ff274fa5d3dad2004aafbc058622585c72"},
      {1, "69f5e9e6be992bf4aba323c9309b6e84862ef50cebfe7287622afdfb01fb6627"},
  };
  for (const auto& [language, digest] : pinned) {
    const std::string text = joined(word_list(language), "\n");
    EXPECT_EQ(crypto::sha256(bytes_of(text)).hex(), digest) << language;
  }

  std::set<std::string_view> beginnings[2];
  for (std::size_t language = 0; language < 2; ++language) {
    const auto list = word_list(language);
    EXPECT_EQ(list.size(), 2048U);
    for (const std::string_view word : list) {
      EXPECT_TRUE(word.size() >= 4 && word.size() <= 9 &&
                  std::ranges::all_of(word, [](char c) { return c >= 'a' && c <= 'z'; }))
          << word;
      // The insert fails on a repeated beginning. Four letters must single out a word within its
      // list, because a typed word is recognised by them.
      EXPECT_TRUE(beginnings[language].insert(word.substr(0, 4)).second) << word;
    }
  }
  std::vector<std::string_view> shared;
  // Both sets are sorted, as set_intersection requires. Since 318 beginnings occur in both lists,
  // four letters do not always tell the language; whole words do, as the next loop shows.
  std::ranges::set_intersection(beginnings[0], beginnings[1], std::back_inserter(shared));
  EXPECT_EQ(shared.size(), 318U);
  for (const std::string_view word : word_list(0)) EXPECT_FALSE(std::ranges::binary_search(word_list(1), word));

  EXPECT_THAT(word_list(0).first(5), ElementsAre("abad", "abang", "abdi", "aborigin", "absen"));
  EXPECT_THAT(word_list(0).last(5), ElementsAre("zaitun", "zamrud", "zirah", "zodiak", "zombi"));
  EXPECT_THAT(word_list(1).first(5), ElementsAre("abdomen", "ablaze", "abnormal", "abroad", "abruptly"));
  EXPECT_THAT(word_list(1).last(5).first(4), ElementsAre("yonder", "zeppelin", "zodiac", "zoning"));
}

TEST(RecoveryWords, AKeyComesBackFromItsWordsHoweverTheyAreTyped) {
  for (const std::size_t language : {lang_words("id-ID"), lang_words(" EN-gb"), lang_words("fr")}) {
    const RootKey key = key_of(static_cast<std::uint8_t>(language + 1));
    const auto words = key_to_words(key, language);
    ASSERT_EQ(words.size(), 24U);
    std::string shortened;
    // Keeps only the first four letters, in capitals, and adds a wrong ending: "abdomen" becomes
    // "ABDOxyz" and must still be read as the same word.
    for (const std::string_view word : words) shortened += text::to_upper(word.substr(0, 4)) + "xyz\t \n";
    for (const std::string& typed :
         {key_text(words), joined(words), "  " + shortened, std::string{text_prefix} + joined(words)}) {
      const auto parsed = parse_recovery_words(typed);
      ASSERT_TRUE(std::holds_alternative<Parsed>(parsed)) << typed;
      EXPECT_TRUE(std::get<Parsed>(parsed).key == key);
      EXPECT_EQ(std::get<Parsed>(parsed).language, language);
    }
  }
  EXPECT_EQ(lang_words("id"), 0U);
  EXPECT_EQ(lang_words("en"), 1U);
}

TEST(RecoveryWords, WhatIsNotOneKeyInOneLanguageIsRefused) {
  const RootKey key = key_of(9);
  const auto id = key_to_words(key, 0);
  const auto en = key_to_words(key, 1);
  const auto not_a_key = [](const std::string& text) {
    const auto parsed = parse_recovery_words(text);
    return std::holds_alternative<ParseFailure>(parsed) && std::get<ParseFailure>(parsed) == ParseFailure::NotAKey;
  };
  EXPECT_TRUE(not_a_key(std::string{text_prefix} + "2:" + joined(en)));
  // A key is exactly 24 known words: 23 are too few, a further valid one is too many, and an
  // unknown last word is no better.
  EXPECT_TRUE(not_a_key(joined(std::span{en}.first(23))));
  EXPECT_TRUE(not_a_key(joined(en) + "abroad"));
  EXPECT_TRUE(not_a_key(joined(std::span{en}.first(23)) + "qqqq"));

  // One valid word for another: the check byte catches all but one change in 256.
  std::size_t caught = 0;
  for (std::size_t other = 0; other < 64; ++other) {
    auto changed = en;
    // The added 1 keeps the substitute from being the word itself, and the remainder wraps round
    // the end of the list. The 24 words carry 24 * 11 = 264 bits, 256 for the key and 8 for the
    // check. Of 64 changes a quarter of one is expected to slip through, and the bound below
    // allows four.
    changed[5] = word_list(1)[(*word_index(1, en[5]) + 1 + other) % 2048];
    caught += not_a_key(joined(changed)) ? 1 : 0;
  }
  EXPECT_GE(caught, 60U);

  std::vector<std::string_view> mixed(id.begin(), id.begin() + 12);
  mixed.insert(mixed.end(), en.begin() + 12, en.end());
  const auto parsed = parse_recovery_words(joined(mixed));
  ASSERT_TRUE(std::holds_alternative<ParseFailure>(parsed));
  EXPECT_EQ(parse_error(std::get<ParseFailure>(parsed)).text(),
            "MIXED_LANG: the words come from different languages; use one");
}

TEST(RecoveryWords, WrongKeysLockOutForLongerAndLonger) {
  const std::string right = key_text(key_to_words(key_of(3), 1));
  const std::string wrong = joined(std::vector<std::string_view>(24, "abroad"));
  auto mixed = key_to_words(key_of(3), 1);
  // One Indonesian word among 23 English ones, to be reported as mixed languages instead of a
  // wrong key.
  mixed[0] = "abad";

  RecoveryAttempts attempts;
  constexpr std::uint64_t now = 1'700'000'000'000;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(code(attempts.check(now, wrong)), "BAD_KEY");
  // Mixed languages do not count as a wrong key. If they did, this would be the fourth failure and
  // the next check would be limited; instead the next one is the fourth and locks until now +
  // 2000.
  EXPECT_EQ(code(attempts.check(now, joined(mixed))), "MIXED_LANG");
  EXPECT_EQ(code(attempts.check(now, wrong)), "BAD_KEY");
  // Even the right key is refused during the lock-out, and the refusal is not counted: the next
  // wrong key is the fifth and adds 4000 ms from now + 2000, hence the limit at now + 6000.
  const auto locked = attempts.check(now + 1999, right);
  EXPECT_EQ(locked.error().text(), "RATE_LIMITED: too many wrong keys; try again at 1700000002000");
  EXPECT_EQ(code(attempts.check(now + 2000, wrong)), "BAD_KEY");
  EXPECT_EQ(code(attempts.check(now + 5999, right)), "RATE_LIMITED");
  EXPECT_EQ(code(attempts.check(now + 6000, right)), "ok");
  EXPECT_EQ(code(attempts.check(now + 6000, wrong)), "BAD_KEY");

  // From the fourth failure on, the delay doubles: 2000 * 2^4 = 32'000 for the eighth and 2000 *
  // 2^8 = 512'000 for the twelfth. The thirteenth would get 1'024'000 and is capped at 900'000.
  // The largest count checks that the doubling does not overflow.
  const std::pair<std::uint32_t, std::uint64_t> delays[] = {
      {3, 0}, {4, 2000}, {5, 4000}, {8, 32'000}, {12, 512'000}, {13, 900'000}, {UINT32_MAX, 900'000}};
  for (const auto& [count, delay] : delays) EXPECT_EQ(RecoveryAttempts::delay_ms(count), delay) << count;
}

TEST(RecoveryWords, SuggestionsComeFromBothListsInOrder) {
  // The blank and the capitals are ignored. The two lists are merged before the limit of four cuts
  // them, so the English "abdomen" follows three Indonesian words.
  const auto found = suggest(" AB", 4);
  EXPECT_EQ(found.size(), 4U);
  EXPECT_TRUE(std::ranges::is_sorted(found));
  EXPECT_THAT(found, ElementsAre("abad", "abang", "abdi", "abdomen"));
  EXPECT_TRUE(suggest("", 4).empty());
  EXPECT_THAT(suggest("zodia", 4), ElementsAre("zodiac", "zodiak"));
}

}  // namespace
}  // namespace tvq::ffi::rkwords
