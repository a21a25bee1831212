#include <algorithm>
#include <cmath>
#include <limits>

#include "tvq-call/chain.hpp"
#include "tvq-ffi/media/edge_task.hpp"
#include "tvq-ffi/methods/call_state.hpp"
#include "tvq-ffi/methods/topics.hpp"
#include "tvq/client/client.hpp"
#include "tvq/foundation/json.hpp"

// The node of the edge tree that carries a live stream to its audience.
namespace tvq::ffi {
namespace {

constexpr double max_kbps = 10'000'000;

Refusal no_edge() { return engine_error("NO_EDGE", "live.edge.open first"); }

const Json& member(const Json& params, std::string_view name) { return json::member(params, name); }

std::vector<std::string> str_list(const Json& params, std::string_view name) {
  std::vector<std::string> list;
  const Json& value = member(params, name);
  if (!value.is_array()) return list;
  for (const Json& item : value) {
    if (item.is_string()) list.push_back(item.get<std::string>());
  }
  return list;
}

double number_or(const Json& params, std::string_view name, double otherwise) {
  const Json& value = member(params, name);
  return value.is_number() ? value.get<double>() : otherwise;
}

/// Runs `operation(task, node)` on the engine task, then carries out what the node asks.
template <class Operation>
Reply with_node(EngineHandle& engine, Operation operation) {
  return answer(engine, [&, &task = engine.service<EdgeTask>()](Client& client, Instant now) -> Reply {
    call::EdgeNode* node = task.node();
    if (node == nullptr) return no_edge();
    Json reply = operation(*node, now);
    task.step(client, now);
    return reply;
  });
}

Reply open(EngineHandle& engine, const Json& params) {
  call::EdgeConfig config;
  const auto meeting = optional_str(params, "meetingId");
  if (!meeting) return engine_error("BAD", "meetingId");
  config.meeting_id = *meeting;
  const auto host_key = optional_str(params, "inviteHostSigPub");
  if (!host_key || !hex::decode_into(*host_key, config.invite_host_sig_pub)) {
    return engine_error("BAD", "inviteHostSigPub");
  }
  config.invite_host_id = optional_str(params, "inviteHostId").value_or("");
  if (const auto identity = optional_str(params, "identityId")) config.identity_id = std::string{*identity};
  config.upload_kbps = std::clamp(number_or(params, "uploadKbps", 0), 0.0, max_kbps);
  if (const Json& share = member(params, "uploadShare"); share.is_number()) config.upload_share = share.get<double>();
  config.metered = param_flag(params, "metered");
  config.super_relay = param_flag(params, "superRelay");
  config.low = param_flag(params, "low");
  config.core = param_flag(params, "core");
  const Json& silent = member(params, "silentMs");
  config.silent = call::Millis{
      silent.is_number_unsigned() ? std::clamp<std::uint64_t>(silent.get<std::uint64_t>(), 200, 60'000) : 500};
  return answer(engine, [&, &task = engine.service<EdgeTask>()](Client& client, Instant now) {
    config.id = client.own_key().hex();
    task.open(std::move(config), now);
  });
}

Reply join(EngineHandle& engine, const Json& params) {
  const call::PeerNames entries = str_list(params, "entries");
  return with_node(engine, [&](call::EdgeNode& node, Instant now) {
    node.join(now, entries);
    return Json::object();
  });
}

Result<call::KeySets> key_sets(const Json& params) {
  call::KeySets sets;
  const Json& items = member(params, "keys");
  if (!items.is_array()) return sets;
  for (const Json& item : items) {
    const Json& epoch = member(item, "e");
    const bool fits = epoch.is_number_unsigned()
                          ? epoch.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max()
                          : epoch.is_number_integer();
    if (!fits) return engine_error("BAD", "e");
    call::KeySet& set = sets[epoch.get<std::int64_t>()];
    const Json& keys = member(item, "k");
    if (!keys.is_array()) continue;
    for (const Json& pair : keys) {
      if (!pair.is_array() || pair.empty() || !pair[0].is_number_unsigned()) return engine_error("BAD", "index");
      if (pair.size() < 2 || !pair[1].is_string()) return engine_error("BAD", "key");
      const std::string& text = pair[1].get_ref<const std::string&>();
      SecretBytes key;
      for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        std::array<std::uint8_t, 1> byte{};
        if (hex::decode_into(std::string_view{text}.substr(i, 2), byte)) key.push_back(byte[0]);
      }
      set[pair[0].get<std::uint64_t>()] = std::move(key);
    }
  }
  return sets;
}

Reply source(EngineHandle& engine, const Json& params) {
  const Json& given = member(params, "card");
  const auto content = json::as_text(member(given, "c"));
  if (!content) return engine_error("BAD", "c");
  const auto signature = json::as_text(member(given, "s"));
  if (!signature) return engine_error("BAD", "s");
  call::StageCard card{.content = std::string{*content}, .signature = std::string{*signature}};
  call::Chain chain = call::chain_from_json(member(params, "chain")).value_or(call::Chain{});
  TVQ_TRY(keys, key_sets(params));
  const call::PeerNames peers = str_list(params, "peers");
  return with_node(engine, [&](call::EdgeNode& node, Instant) {
    node.set_source(std::move(card), std::move(chain), keys, peers);
    return Json::object();
  });
}

Reply stats(EngineHandle& engine, const Json&) {
  return with_node(engine, [](call::EdgeNode& node, Instant) {
    const call::EdgeStats stats = node.stats();
    return Json{{"parent", stats.parent ? Json(*stats.parent) : Json(nullptr)},
                {"children", stats.children},
                {"depth", stats.depth},
                {"low", stats.low},
                {"audioSlot", stats.audio_slot},
                {"stateBytes", stats.state_bytes},
                {"ctlBytes", stats.ctl_bytes},
                {"welcomed", stats.welcomed},
                {"epochs", stats.epochs}};
  });
}

Reply close(EngineHandle& engine, const Json&) {
  return answer(engine, [&task = engine.service<EdgeTask>()](Client& client, Instant now) -> Reply {
    if (task.node() == nullptr) return no_edge();
    task.close(client, now);
    return Json::object();
  });
}

constexpr Method methods[] = {
    {"live.edge.open", open},      //
    {"live.edge.join", join},      //
    {"live.edge.source", source},  //
    {"live.edge.stats", stats},    //
    {"live.edge.close", close},
};

}  // namespace

MethodTable edge_methods() { return methods; }

}  // namespace tvq::ffi
