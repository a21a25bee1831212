/*
 * Turns a 32-byte key into 24 words and back, and slows down repeated wrong entries. Writing cuts
 * the key and a check byte into eleven-bit indices into a word list; parsing strips the prefix,
 * looks the words up in one language after the other, and joins the indices again if the check
 * byte agrees. Both lists are split and verified once, on first use. `RecoveryAttempts` wraps the
 * parse: admit first, then count a wrong key or reset after a right one.
 */
#include "tvq-ffi/rkwords.hpp"

#include <algorithm>
#include <array>

#include "tvq/foundation/crypto/hash.hpp"
#include "tvq/foundation/result.hpp"
#include "tvq/foundation/text.hpp"

namespace tvq::ffi::rkwords {
namespace {

// Another context would give other check bytes, and nearly all keys already written down would be
// refused.
constexpr std::string_view check_context = "tavrin/v2/recovery-key-check";
// 24 words of 11 bits are 264 bits, exactly the 32 bytes of the key and one check byte. Eleven
// bits reach 2047, so every index has its word in a list of 2048.
constexpr std::size_t bits_per_word = 11;
constexpr std::size_t key_bytes = RootKey::size();

#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wc23-extensions"
// Changing a word would make every Recovery Key written with it unreadable.
constexpr char indonesian_words[] = {
#embed "words/id.txt"
};
constexpr char english_words[] = {
#embed "words/en.txt"
};
#pragma clang diagnostic pop

using List = std::array<std::string_view, list_size>;

List split_lines(std::string_view text) {
  List list;
  std::size_t count = 0;
  for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
    // Stops before writing past the array. The text left over then fails the check below, so a
    // list that is too long is caught like one that is too short.
    if (count == list_size) break;
    list[count++] = text.substr(0, end);
    text.remove_prefix(end + 1);
  }
  // The order matters because `lower_bound` does a binary search; in an unsorted list it would
  // miss words.
  if (count != list_size || !text.empty() || !std::ranges::is_sorted(list)) {
    tvq::fatal("a Recovery Key word list is damaged");
  }
  return list;
}

const std::array<List, 2>& lists() {
  static const std::array<List, 2> both{split_lines({indonesian_words, sizeof indonesian_words}),
                                        split_lines({english_words, sizeof english_words})};
  return both;
}

std::uint8_t check_byte(const RootKey& key) {
  return crypto::blake3_derive_key<std::array<std::uint8_t, 1>>(check_context, ByteView{key})[0];
}

/// The key and its check byte, eleven bits at a time.
using Indices = std::array<std::uint16_t, word_count>;

Indices to_indices(const RootKey& key) {
  std::array<std::uint8_t, key_bytes + 1> bits{};
  std::ranges::copy(key, bits.begin());
  bits.back() = check_byte(key);
  Indices indices{};
  // Highest bit first, across byte borders. If the key begins with the bytes 0xFF 0x00, word 0
  // takes eight ones and three zeros, which is 2040, and word 1 goes on from bit 11, the fourth
  // bit of the second byte.
  for (std::size_t bit = 0; bit < word_count * bits_per_word; ++bit) {
    const int set = (bits[bit / 8] >> (7 - bit % 8)) & 1;
    indices[bit / bits_per_word] = static_cast<std::uint16_t>((indices[bit / bits_per_word] << 1) | set);
  }
  crypto::wipe(bits);
  return indices;
}

/// The key, if the check byte agrees.
std::optional<RootKey> from_indices(const Indices& indices) {
  std::array<std::uint8_t, key_bytes + 1> bits{};
  for (std::size_t bit = 0; bit < word_count * bits_per_word; ++bit) {
    const int set = (indices[bit / bits_per_word] >> (bits_per_word - 1 - bit % bits_per_word)) & 1;
    bits[bit / 8] = static_cast<std::uint8_t>(bits[bit / 8] | (set << (7 - bit % 8)));
  }
  const RootKey key = RootKey::from_prefix(bits);
  // One byte catches most mistakes but not all: about one wrong key in 256 still agrees.
  const bool sound = check_byte(key) == bits.back();
  crypto::wipe(bits);
  if (!sound) return std::nullopt;
  return key;
}

std::string normalised(std::string_view word) { return text::to_lower(text::trim(word)); }

/// The words of a typed text, without the prefix and version that a written-down key may carry.
std::optional<std::string_view> words_part(std::string_view text) {
  text = text::trim(text);
  if (!text.starts_with(text_prefix)) return text;
  text.remove_prefix(text_prefix.size());
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return text;
  const std::string_view version = text.substr(0, colon);
  const auto number = text::parse_number<std::uint8_t>(version.substr(version.starts_with('+') ? 1 : 0));
  // Only a number before the colon counts as a version. "tavrin-recovery:1:" is taken off,
  // "tavrin-recovery:2:" makes the whole text no key, and after anything else the rest is treated
  // as words.
  if (!number) return text;
  if (version != "1") return std::nullopt;
  return text.substr(colon + 1);
}

std::vector<std::string> split_on_whitespace(std::string_view text) {
  std::vector<std::string> words(1);
  for (const char32_t character : text::code_points(text)) {
    if (!text::is_whitespace(character)) {
      text::append_code_point(words.back(), character);
    } else if (!words.back().empty()) {
      // Only after a finished word, so a run of spaces opens one new word. The last one may stay
      // empty and is removed below.
      words.emplace_back();
    }
  }
  if (words.back().empty()) words.pop_back();
  return words;
}

}  // namespace

std::span<const std::string_view> word_list(std::size_t language) {
  if (language > 1) tvq::fatal("no such Recovery Key language");
  return lists()[language];
}

std::size_t lang_words(std::string_view code) { return normalised(code).starts_with("id") ? 0 : 1; }

std::size_t lower_bound(std::size_t language, std::string_view text) {
  const auto list = word_list(language);
  return static_cast<std::size_t>(std::ranges::lower_bound(list, text) - list.begin());
}

std::optional<std::size_t> word_index(std::size_t language, std::string_view typed) {
  const auto list = word_list(language);
  const std::string word = normalised(typed);
  // Words of three letters or fewer are found only by this exact match. Longer ones get a second
  // try by their first four characters: with "rumah" as the only listed word on "ruma", a typed
  // "rumahku" finds it.
  if (const std::size_t at = lower_bound(language, word); at < list.size() && list[at] == word) return at;
  if (text::count_chars(word) <= 3) return std::nullopt;
  const std::string_view beginning = text::clip_chars(word, 4);
  if (const std::size_t at = lower_bound(language, beginning); at < list.size() && list[at].starts_with(beginning)) {
    return at;
  }
  return std::nullopt;
}

std::vector<std::string_view> key_to_words(const RootKey& key, std::size_t language) {
  const auto list = word_list(language);
  std::vector<std::string_view> words;
  for (const std::uint16_t index : to_indices(key)) words.push_back(list[index]);
  return words;
}

std::string key_text(std::span<const std::string_view> words) {
  std::string text{text_prefix};
  text += "1:";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += ' ';
    text += words[i];
  }
  return text;
}

std::variant<Parsed, ParseFailure> parse_recovery_words(std::string_view text) {
  const auto part = words_part(text);
  if (!part) return ParseFailure::NotAKey;
  const std::vector<std::string> words = split_on_whitespace(*part);
  if (words.size() != word_count) return ParseFailure::NotAKey;

  std::array<bool, word_count> known{};
  for (std::size_t language = 0; language < 2; ++language) {
    Indices indices{};
    bool all = true;
    for (std::size_t i = 0; i < word_count; ++i) {
      const auto index = word_index(language, words[i]);
      known[i] = known[i] || index.has_value();
      all = all && index.has_value();
      if (index) indices[i] = static_cast<std::uint16_t>(*index);
    }
    if (!all) continue;
    auto key = from_indices(indices);
    if (!key) return ParseFailure::NotAKey;
    return Parsed{*key, language};
  }
  // Reached when neither list knows all the words. If each word is in at least one list, as with
  // 23 words of one language and one of the other, the languages were mixed.
  return std::ranges::all_of(known, std::identity{}) ? ParseFailure::MixedLanguages : ParseFailure::NotAKey;
}

EngineError parse_error(ParseFailure failure) {
  if (failure == ParseFailure::MixedLanguages) {
    return {EngineError::Form::Coded, "MIXED_LANG", "the words come from different languages; use one"};
  }
  return {EngineError::Form::Coded, "BAD_KEY", "these words are not a Tavrin Recovery Key"};
}

std::vector<std::string_view> suggest(std::string_view prefix, std::size_t max) {
  const std::string wanted = normalised(prefix);
  std::vector<std::string_view> found;
  if (wanted.empty()) return found;
  for (std::size_t language = 0; language < 2; ++language) {
    const auto list = word_list(language);
    // Each list gives up to `max` words, because all of the first `max` in the merged order may
    // come from one language. With 5, up to 10 are collected, sorted and cut to 5.
    for (std::size_t at = lower_bound(language, wanted), taken = 0;
         at < list.size() && taken < max && list[at].starts_with(wanted); ++at, ++taken) {
      found.push_back(list[at]);
    }
  }
  std::ranges::sort(found);
  if (found.size() > max) found.resize(max);
  return found;
}

std::uint64_t RecoveryAttempts::delay_ms(std::uint32_t wrong) {
  constexpr std::uint32_t free_tries = 3;
  constexpr std::uint32_t max_doublings = 20;
  constexpr std::uint64_t longest = 900'000;
  if (wrong <= free_tries) return 0;
  // The fourth wrong key gives 2000 ms, the fifth 4000, the twelfth 512000; the thirteenth would
  // give 1024000 and is held at the longest. The limit on doublings keeps the shift within 64
  // bits.
  return std::min<std::uint64_t>(std::uint64_t{1000} << std::min(wrong - free_tries, max_doublings), longest);
}

std::expected<void, EngineError> RecoveryAttempts::admit(std::uint64_t now_ms) {
  const std::scoped_lock lock{mutex_};
  if (now_ms < unlock_at_ms_) {
    return engine_error("RATE_LIMITED", "too many wrong keys; try again at " + std::to_string(unlock_at_ms_));
  }
  return {};
}

void RecoveryAttempts::count_wrong(std::uint64_t now_ms) {
  const std::scoped_lock lock{mutex_};
  // Stops at the maximum, since wrapping to zero would lift the delay.
  if (wrong_ < UINT32_MAX) ++wrong_;
  unlock_at_ms_ = now_ms + delay_ms(wrong_);
}

void RecoveryAttempts::reset() {
  const std::scoped_lock lock{mutex_};
  unlock_at_ms_ = 0;
  wrong_ = 0;
}

std::expected<Parsed, EngineError> RecoveryAttempts::check(std::uint64_t now_ms, std::string_view text) {
  // While locked out the text is not even parsed, so a right key is refused too and a wrong one
  // does not prolong the wait. The lock is taken inside each step, not here, as the mutex cannot
  // be locked twice by one thread.
  if (auto admitted = admit(now_ms); !admitted) return std::unexpected{std::move(admitted.error())};
  auto parsed = parse_recovery_words(text);
  if (const auto* failure = std::get_if<ParseFailure>(&parsed)) {
    if (*failure == ParseFailure::NotAKey) count_wrong(now_ms);
    return std::unexpected{parse_error(*failure)};
  }
  reset();
  return std::get<Parsed>(std::move(parsed));
}

RecoveryAttempts& recovery_attempts() {
  static RecoveryAttempts attempts;
  return attempts;
}

}  // namespace tvq::ffi::rkwords
