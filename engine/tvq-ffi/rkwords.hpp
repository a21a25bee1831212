#pragma once

#include <mutex>
#include <variant>

#include "tvq-ffi/error.hpp"
#include "tvq/foundation/secret.hpp"

/// The Recovery Key as 24 words, and the limit on guessing it.
namespace tvq::ffi::rkwords {

using RootKey = Secret<32>;

constexpr std::size_t word_count = 24;
constexpr std::size_t list_size = 2048;
constexpr std::string_view text_prefix = "tavrin-recovery:";

/// 0 is Indonesian, 1 English.
[[nodiscard]] std::span<const std::string_view> word_list(std::size_t language);

/// "id-ID" gives 0; anything not Indonesian gives English.
[[nodiscard]] std::size_t lang_words(std::string_view code);

/// A word is known by its first four letters, whatever follows them.
[[nodiscard]] std::optional<std::size_t> word_index(std::size_t language, std::string_view typed);

[[nodiscard]] std::vector<std::string_view> key_to_words(const RootKey& key, std::size_t language);
[[nodiscard]] std::string key_text(std::span<const std::string_view> words);

/// The first word not less than `text`.
[[nodiscard]] std::size_t lower_bound(std::size_t language, std::string_view text);

struct Parsed {
  RootKey key;
  std::size_t language = 0;
};
enum class ParseFailure { NotAKey, MixedLanguages };

[[nodiscard]] std::variant<Parsed, ParseFailure> parse_recovery_words(std::string_view text);
[[nodiscard]] EngineError parse_error(ParseFailure failure);

/// Completions from both lists, sorted.
[[nodiscard]] std::vector<std::string_view> suggest(std::string_view prefix, std::size_t max);

/// Slows down guessing: after three wrong keys each one locks out for twice as long as the one before.
class RecoveryAttempts {
 public:
  /// RATE_LIMITED while locked out, else what the parse gives; a wrong key counts, mixed languages do not.
  [[nodiscard]] std::expected<Parsed, EngineError> check(std::uint64_t now_ms, std::string_view text);

  /// Only the first step of `check`, for callers that parse and count themselves.
  [[nodiscard]] std::expected<void, EngineError> admit(std::uint64_t now_ms);
  void count_wrong(std::uint64_t now_ms);
  void reset();

  [[nodiscard]] static std::uint64_t delay_ms(std::uint32_t wrong);

 private:
  std::mutex mutex_;
  std::uint64_t unlock_at_ms_ = 0;
  std::uint32_t wrong_ = 0;
};

/// The one record of the process.
[[nodiscard]] RecoveryAttempts& recovery_attempts();

}  // namespace tvq::ffi::rkwords
