// The Recovery Key as words. The key itself never leaves the engine but in them.
#include "tvq-ffi/methods/topics.hpp"
#include "tvq-ffi/rkwords.hpp"
#include "tvq/client/client.hpp"

namespace tvq::ffi {
namespace {

constexpr std::size_t suggestions = 4;

Reply valid(EngineHandle&, const Json& params) {
  TVQ_TRY(key, param_str(params, "key"));
  return ok(std::holds_alternative<rkwords::Parsed>(rkwords::parse_recovery_words(key)));
}

Reply suggest(EngineHandle&, const Json& params) {
  TVQ_TRY(prefix, param_str(params, "prefix"));
  return Json{{"words", rkwords::suggest(prefix, suggestions)}};
}

Reply recovery_key(EngineHandle& engine, const Json& params) {
  const std::string lang{optional_str(params, "lang").value_or("en")};
  TVQ_TRY(root, engine.call([](Client& client, Instant) { return client.account.account_root(); }));
  if (!root) return engine_error("NO_ROOT", "this device does not hold the account key");
  const auto words = rkwords::key_to_words(*root, rkwords::lang_words(lang));
  const std::string text = rkwords::key_text(words);
  return Json{{"key", text.substr(text.find(':', rkwords::text_prefix.size()) + 1)},
              {"words", words},
              {"lang", lang},
              {"qr", text}};
}

constexpr Method methods[] = {
    {"recovery.valid", valid},
    {"recovery.suggest", suggest},
    {"recoveryKey", recovery_key},
};

}  // namespace

MethodTable recovery_methods() { return methods; }

}  // namespace tvq::ffi
