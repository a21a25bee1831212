/*
 * Maps each word to the messages that hold it and answers queries by intersecting those lists.
 * Stored text and queries go through the same `tokenize`, so case and accents are folded alike on
 * both sides. A removal only marks its entry as dead; the postings keep its number until a
 * compaction, so a query has to skip dead entries. Numbers are positions in `entries_` and grow
 * with each addition, which keeps every posting list ascending without a sort.
 */
#include "tvq/content/search.hpp"

#include <utility>

#include "tvq/foundation/text.hpp"

namespace tvq {
namespace {

constexpr std::size_t max_token_chars = 40;

char32_t without_accent(char32_t letter) {
  constexpr char32_t first = U'à';
  // The offset from à is the index into this table: é is 9 places on and finds an e. Characters
  // with no plain form, such as þ, stand for themselves.
  constexpr std::u32string_view plain = U"aaaaaaæceeeeiiiiðnooooo÷ouuuuyþy";
  return letter >= first && letter - first < plain.size() ? plain[letter - first] : letter;
}

/// A capital sigma is the one letter whose lower case depends on what follows it, which a half-typed word cannot know.
std::string lower_without_context(std::string_view original) {
  constexpr std::string_view capital = "Σ";
  std::string copy{original};
  for (std::size_t at = copy.find(capital); at != std::string::npos; at = copy.find(capital, at)) {
    copy.replace(at, capital.size(), "σ");
  }
  return text::to_lower(copy);
}

}  // namespace

std::vector<std::string> SearchIndex::tokenize(std::string_view text) {
  std::vector<std::string> tokens;
  std::size_t run = 0;
  for (const char32_t character : text::code_points(lower_without_context(text))) {
    // `run` is the length of the current word. It keeps counting past the limit, so the rest of an
    // overlong word is dropped and does not start a second token.
    run = text::is_alphanumeric(character) ? run + 1 : 0;
    if (run == 1) tokens.emplace_back();
    if (run >= 1 && run <= max_token_chars) text::append_code_point(tokens.back(), without_accent(character));
  }
  return tokens;
}

void SearchIndex::add(const Document& document, std::string_view text) {
  // This has to come before the number is taken, because it may compact `entries_` and so change
  // its size.
  remove(document.conv, document.id);
  const auto number = static_cast<Number>(entries_.size());
  entries_.push_back({document});
  live_numbers_.emplace(std::pair{document.conv, document.id}, number);
  for (std::string& token : tokenize(text)) {
    Postings& postings = postings_[std::move(token)];
    // A word may occur several times in a message. This message has the highest number so far, so
    // a duplicate could only be the last element.
    if (postings.empty() || postings.back() != number) postings.push_back(number);
  }
}

void SearchIndex::remove(const ConvId& conv, const MessageId& id) {
  const auto removed = live_numbers_.extract({conv, id});
  if (!removed) return;
  entries_[removed.mapped()].live = false;
  compact_if_mostly_dead();
}

void SearchIndex::remove_conversation(const ConvId& conv) {
  // The keys sort by conversation first, so its messages lie side by side and the walk can stop at
  // the first foreign one.
  auto at = live_numbers_.lower_bound({conv, MessageId{}});
  for (; at != live_numbers_.end() && at->first.first == conv; at = live_numbers_.erase(at)) {
    entries_[at->second].live = false;
  }
  // One compaction after the loop serves all the removed messages.
  compact_if_mostly_dead();
}

// Without this, a peer who edits one message again and again would make the index grow for ever.
void SearchIndex::compact_if_mostly_dead() {
  // With 3 live messages, 6 entries are left alone and 7 are compacted. Each costly pass is thus
  // paid for by at least as many removals as there are live messages.
  if (entries_.size() <= 2 * live_numbers_.size()) return;

  std::vector<Number> renumbered;
  renumbered.reserve(entries_.size());
  // A live entry's new number is the count of live ones before it: live, dead, live gives 0, 1, 1.
  // The dead entry's number goes unused, as its postings are erased before the rest are
  // renumbered. The order stays, so the lists remain ascending.
  for (Number next = 0; const Entry& entry : entries_) renumbered.push_back(entry.live ? next++ : next);

  for (auto at = postings_.begin(); at != postings_.end();) {
    Postings& postings = at->second;
    std::erase_if(postings, [&](Number number) { return !entries_[number].live; });
    for (Number& number : postings) number = renumbered[number];
    at = postings.empty() ? postings_.erase(at) : std::next(at);
  }
  for (auto& [key, number] : live_numbers_) number = renumbered[number];
  // The entries must go last, since the steps above look up their `live` flags by the old numbers.
  std::erase_if(entries_, [](const Entry& entry) { return !entry.live; });
}

SearchIndex::Postings SearchIndex::with_prefix(std::string_view prefix) const {
  // One letter can begin thousands of words: marking their messages is cheaper than merging their lists.
  std::vector<bool> marked(entries_.size());
  for (auto at = postings_.lower_bound(prefix); at != postings_.end() && at->first.starts_with(prefix); ++at) {
    for (const Number number : at->second) marked[number] = true;
  }
  Postings numbers;
  // Walking the marks in order gives an ascending list without duplicates, as the binary search in
  // `query` requires.
  for (Number number = 0; number < marked.size(); ++number) {
    if (marked[number]) numbers.push_back(number);
  }
  return numbers;
}

std::vector<SearchIndex::Document> SearchIndex::query(std::string_view text, const std::optional<ConvId>& conv,
                                                      std::size_t limit) const {
  const std::vector<std::string> tokens = tokenize(text);
  if (tokens.empty()) return {};

  // Only the last word may be unfinished; those before it must match a whole token.
  const Postings prefixed = with_prefix(tokens.back());
  std::vector<const Postings*> lists{&prefixed};
  for (const std::string& word : std::span{tokens}.first(tokens.size() - 1)) {
    const auto found = postings_.find(word);
    if (found == postings_.end()) return {};
    lists.push_back(&found->second);
  }
  // Candidates come from the shortest list, and the others are merely searched for them, so a rare
  // word keeps the query cheap.
  std::ranges::sort(lists, {}, [](const Postings* list) { return list->size(); });

  Postings matches;
  for (const Number number : *lists.front()) {
    const Entry& entry = entries_[number];
    if (!entry.live || (conv && entry.document.conv != *conv)) continue;
    const auto holds_it = [&](const Postings* list) { return std::ranges::binary_search(*list, number); };
    if (std::ranges::all_of(std::span{lists}.subspan(1), holds_it)) matches.push_back(number);
  }

  const auto shown = std::span{matches}.first(std::min(limit, matches.size()));
  // `shown` views the front of `matches`, so sorting in place fills it. The times are compared
  // crosswise, which puts the newer first, but the numbers straight: of numbers 3 and 1 with equal
  // times, 1 comes first.
  std::ranges::partial_sort(matches, matches.begin() + std::ssize(shown), [&](Number a, Number b) {
    return std::pair{entries_[b].document.time_ms, a} < std::pair{entries_[a].document.time_ms, b};
  });
  std::vector<Document> documents;
  documents.reserve(shown.size());
  for (const Number number : shown) documents.push_back(entries_[number].document);
  return documents;
}

}  // namespace tvq
