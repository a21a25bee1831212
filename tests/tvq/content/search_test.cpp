/*
 * Tests the message index at three levels: how text splits into words, how a query matches them,
 * and whether the index stays right through thousands of changes. The last test keeps a plain log
 * next to the index, applies each change to both and compares every query with a scan of the log.
 * Its random source is seeded, so a failing step can be repeated.
 */
#include "tvq/content/search.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace tvq {
namespace {

using Words = std::vector<std::string>;
using Document = SearchIndex::Document;

Document document(std::uint64_t conv, std::uint64_t id, std::uint64_t time_ms) {
  return {test::filled<ConvId>(static_cast<std::uint8_t>(conv)), test::filled<MessageId>(static_cast<std::uint8_t>(id)),
          time_ms};
}

TEST(Search, WordsIgnoreCaseAccentsAndPunctuation) {
  // The second text shows the limits: accents fall away within Latin-1, but æ, ð, þ and ß stay,
  // and ā beyond it keeps its mark. The sign ÷ splits the word. Words are cut at 40 letters,
  // repeats are kept, and an invalid byte separates like a blank.
  const std::vector<std::pair<std::string, Words>> cases{
      {"Crème-Brûlée 2024!", {"creme", "brulee", "2024"}},
      {"ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖ÷ØÙÚÛÜÝÞÿßā", {"aaaaaaæceeeeiiiiðnooooo", "ouuuuyþyßā"}},
      {"ΟΔΟΣ Привет😀東京 हिंदी", {"οδοσ", "привет", "東京", "हिंदी"}},
      {std::string(50, 'a') + " b b", {std::string(40, 'a'), "b", "b"}},
      {"a\xff"
       "b",
       {"a", "b"}},
      {" ?! ", {}},
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(SearchIndex::tokenize(text), words) << text;
}

TEST(Search, OnlyTheLastWordMayBeABeginning) {
  SearchIndex index;
  const Document whole = document(1, 1, 10), cut = document(1, 2, 20);
  index.add(whole, "Hello world, hello helicopter");
  index.add(cut, "wordy hel");
  // Newest first, and a message appears once however many of its words match.
  EXPECT_EQ(index.query("hel", {}, 10), (std::vector{cut, whole}));
  // Here hel is not the last word and must match whole, which only the second message offers; wor
  // may be the beginning of wordy.
  EXPECT_EQ(index.query("hel wor", {}, 10), std::vector{cut});
  EXPECT_EQ(index.query("world HELLO", {}, 10), std::vector{whole});
  EXPECT_TRUE(index.query("absent hel", {}, 10).empty());
  EXPECT_TRUE(index.query("!", {}, 10).empty());
}

// Few ids, times and words, so that edits, ties and one id in several conversations come up all the time.
TEST(Search, AgreesWithReadingEveryMessageThroughEditsAndDeletions) {
  test::SeededRandom random;
  const Words words{"ant", "antler", "bee", "beetle", "cat"};
  const auto any_word = [&] { return words[random.below(words.size())]; };
  SearchIndex index;
  std::vector<std::pair<Document, std::string>> log;

  for (int step = 0; step < 3000; ++step) {
    const Document changed = document(random.below(3), random.below(12), random.below(5));
    const std::uint64_t action = random.below(60);
    // Runs for additions too, because adding an id that its conversation already holds replaces
    // the old message. The same id in another conversation stays.
    std::erase_if(log, [&](const auto& entry) {
      return entry.first.conv == changed.conv && (action == 0 || entry.first.id == changed.id);
    });
    if (action == 0) {
      index.remove_conversation(changed.conv);
    } else if (action < 15) {
      index.remove(changed.conv, changed.id);
    } else {
      // The blanks around the words let the scan find a whole word as " ant " and a beginning as "
      // ant", which also finds antler.
      index.add(changed, log.emplace_back(changed, " " + any_word() + " " + any_word() + " ").second);
    }

    // A lone blank occurs in every logged text, so half of the queries consist of a beginning
    // only.
    const std::string whole = random.below(2) == 0 ? " " : " " + any_word() + " ", beginning = " " + any_word();
    const auto conv = random.below(2) == 0 ? std::optional{changed.conv} : std::nullopt;
    const std::size_t limit = random.below(12);
    std::vector<Document> expected;
    for (const auto& [logged, text] : log) {
      if (text.contains(whole) && text.contains(beginning) && (!conv || conv == logged.conv))
        expected.push_back(logged);
    }
    // A stable sort leaves messages of equal time in the order they were added, and the index must
    // return ties the same way.
    std::ranges::stable_sort(expected, std::greater{}, &Document::time_ms);
    expected.resize(std::min(limit, expected.size()));
    ASSERT_EQ(index.query(whole + beginning, conv, limit), expected) << step;
  }
}

}  // namespace
}  // namespace tvq
