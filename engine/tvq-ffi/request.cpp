#include <map>

#include "tvq-ffi/methods/call_state.hpp"
#include "tvq-ffi/methods/topics.hpp"

namespace tvq::ffi {
namespace {

using MethodIndex = std::map<std::string_view, const Method*>;

MethodIndex index_methods() {
  MethodIndex index;
  for (const auto topic : topics) {
    for (const Method& method : topic()) {
      if (!index.emplace(method.name, &method).second) fatal("two request methods have the same name");
    }
  }
  return index;
}

/// Methods after which the local mesh must know the new keys: a contact added, removed or blocked, a group of our own,
/// or a change of who may learn our address. Otherwise a removed or blocked contact would go on reading. The epochs of
/// groups are followed by the offline service itself.
bool changes_offline_keys(std::string_view name) {
  static constexpr std::string_view names[] = {"contact.accept", "contact.delete", "contact.block",
                                               "invite.redeem",  "protect.set",    "protect.consent",
                                               "ip.mode",        "ip.verified",    "group.create"};
  return std::ranges::find(names, name) != std::end(names);
}

/// The call methods count every request meant for them, those that they do not know included.
bool is_call_name(std::string_view name) {
  static constexpr std::string_view prefixes[] = {"call.", "live.swarm.", "live.card.", "live.edge."};
  return std::ranges::any_of(prefixes, [&](std::string_view prefix) { return name.starts_with(prefix); });
}

Reply dispatch(EngineHandle& engine, std::string_view name, const Json& params) {
  [[clang::no_destroy]] static const MethodIndex index = index_methods();
  if (is_call_name(name)) count_call_request(engine);
  const auto found = index.find(name);
  if (found == index.end()) return engine_error("UNKNOWN_METHOD", std::string{name});
  Reply reply = found->second->serve(engine, params);
  if (reply && changes_offline_keys(name)) refresh_offline_if_on(engine);
  return reply;
}

}  // namespace

Result<std::string> request(EngineHandle& engine, std::string_view method, std::string_view params) {
  // It would wait for the very thread that has to serve it.
  if (Runtime::on_runtime_thread()) {
    return engine_error("IN_RUNTIME", "request() called from the engine runtime thread");
  }
  engine.count_request();
  TVQ_TRY(parsed, parse_json_argument(params));
  TVQ_TRY(result, dispatch(engine, method, parsed));
  return json::dump(result);
}

}  // namespace tvq::ffi
