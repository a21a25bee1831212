#pragma once

#include <span>

#include "tvq-ffi/handle.hpp"
#include "tvq-ffi/params.hpp"
#include "tvq/foundation/json.hpp"

// What a file of methods is written with. Each such file ends in a table, which methods/topics.hpp lists.
namespace tvq::ffi {

using Reply = Result<Json>;

/// Runs on the thread that made the request. It reads every parameter before it changes anything.
struct Method {
  std::string_view name;
  Reply (*serve)(EngineHandle& engine, const Json& params);
};

using MethodTable = std::span<const Method>;

/// Replies with what `operation(client, now)` returns on the engine task: a `Json`, a `Reply`, or nothing for {}.
template <class Operation>
[[nodiscard]] Reply answer(EngineHandle& engine, Operation operation) {
  auto result = engine.call(std::move(operation));
  if (!result) return Refusal{std::move(result.error())};
  if constexpr (std::is_void_v<typename decltype(result)::value_type>) {
    return Json::object();
  } else {
    return std::move(*result);
  }
}

/// {"ok": flag}
[[nodiscard]] inline Json ok(bool flag = true) { return {{"ok", flag}}; }

}  // namespace tvq::ffi
