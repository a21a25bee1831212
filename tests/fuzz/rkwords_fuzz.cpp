// Typed Recovery Key words: any text is refused or gives a key that writes back to the same key.
#include "tvq-ffi/rkwords.hpp"
#include "tvq/foundation/result.hpp"

using namespace tvq::ffi::rkwords;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text{reinterpret_cast<const char*>(data), size};
  const auto parsed = parse_recovery_words(text);
  if (const auto* key = std::get_if<Parsed>(&parsed)) {
    const auto again = parse_recovery_words(key_text(key_to_words(key->key, key->language)));
    if (!std::holds_alternative<Parsed>(again) || !(std::get<Parsed>(again).key == key->key)) {
      tvq::fatal("a key does not survive being written");
    }
  }
  if (suggest(text, 4).size() > 4) tvq::fatal("too many suggestions");
  (void)word_index(lang_words(text), text);
  return 0;
}
