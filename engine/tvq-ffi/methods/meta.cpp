/*
 * Gives callers keyed access to the client's metadata: read one value, store one, or list those
 * under a prefix. Parameters are parsed on the requesting thread, and the store is touched only
 * inside answer(). That call waits for its result, so the lambdas may hold references to the key
 * and views into params.
 */
#include "tvq-ffi/json_values.hpp"
#include "tvq-ffi/methods/topics.hpp"
#include "tvq/client/client.hpp"
#include "tvq/foundation/text.hpp"

namespace tvq::ffi {
namespace {

Reply get(EngineHandle& engine, const Json& params) {
  TVQ_TRY(key, param_str(params, "key"));
  return answer(
      engine, [&](Client& client, Instant) -> Json { return {{"value", or_null(client.meta.get(key), text::lossy)}}; });
}

Reply put(EngineHandle& engine, const Json& params) {
  TVQ_TRY(key, param_str(params, "key"));
  // With no value given, the empty string is stored; the request is not refused.
  const std::string_view value = optional_str(params, "value").value_or("");
  return answer(engine, [&](Client& client, Instant) -> Reply {
    if (const auto stored = client.meta.put(key, value); !stored) return io_error(stored.error().message());
    return Json::object();
  });
}

Reply all(EngineHandle& engine, const Json& params) {
  const std::string_view prefix = optional_str(params, "prefix").value_or("");
  return answer(engine, [&](Client& client, Instant) {
    Json values = Json::object();
    for (const std::string& key : client.meta.keys(prefix)) {
      // A key for which get finds nothing is left out here, whereas meta.get replies with null for
      // it.
      if (const auto value = client.meta.get(key)) values[key] = text::lossy(*value);
    }
    return values;
  });
}

constexpr Method methods[] = {
    {"meta.get", get},
    {"meta.put", put},
    {"meta.all", all},
};

}  // namespace

MethodTable meta_methods() { return methods; }

}  // namespace tvq::ffi
