/*
 * Controls the single edge node held by the engine's EdgeTask service. Open hands the task a
 * configuration; while the task has no node, the other requests answer NO_EDGE. Parameters are
 * parsed in full before the node is touched, so a malformed request leaves it unchanged. Join,
 * source and stats share with_node, which steps the task after the operation, while close talks to
 * the task directly.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "tvq-call/chain.hpp"
#include "tvq-ffi/media/edge_task.hpp"
#include "tvq-ffi/media/media_clock.hpp"
#include "tvq-ffi/methods/call_params.hpp"
#include "tvq-ffi/methods/call_state.hpp"
#include "tvq-ffi/methods/topics.hpp"
#include "tvq/client/client.hpp"
#include "tvq/foundation/json.hpp"

// The node of the edge tree that carries a live stream to its audience.
namespace tvq::ffi {
namespace {

constexpr double max_kbps = 10'000'000;

Refusal no_edge() { return engine_error("NO_EDGE", "live.edge.open first"); }

using json::member;

/// Runs `operation(task, node)` on the engine task, then carries out what the node asks.
template <class Operation>
Reply with_node(EngineHandle& engine, Operation operation) {
  // The service is looked up before the lambda is handed over, but its node is read only inside
  // it.
  return answer(engine, [&, &task = engine.service<EdgeTask>()](Client& client, Instant now) -> Reply {
    call::EdgeNode* node = task.node();
    if (node == nullptr) return no_edge();
    // Two clocks are in use: the node's operation gets media time, the step below gets the
    // engine's now. The reply is complete before the step, so stats describe the node as it was
    // before it.
    Json reply = operation(*node, media_now());
    task.step(client, now);
    return reply;
  });
}

Reply open(EngineHandle& engine, const Json& params) {
  call::EdgeConfig config;
  TVQ_ASSIGN(config.meeting_id, required_text(params, "meetingId"));
  const auto host_key = optional_str(params, "inviteHostSigPub");
  // The key is mandatory and must decode into the fixed-size field. The host id below is optional
  // and becomes empty text when absent.
  if (!host_key || !hex::decode_into(*host_key, config.invite_host_sig_pub)) {
    return bad_param("inviteHostSigPub");
  }
  config.invite_host_id = optional_str(params, "inviteHostId").value_or("");
  if (const auto identity = optional_str(params, "identityId")) config.identity_id = std::string{*identity};
  // A missing rate is 0, a negative one is raised to 0 and a larger one is cut to max_kbps.
  config.upload_kbps = std::clamp(optional_number(params, "uploadKbps").value_or(0), 0.0, max_kbps);
  if (const auto share = optional_number(params, "uploadShare")) config.upload_share = *share;
  config.metered = param_flag(params, "metered");
  config.super_relay = param_flag(params, "superRelay");
  config.low = param_flag(params, "low");
  config.core = param_flag(params, "core");
  const Json& silent = member(params, "silentMs");
  // Only an unsigned integer is taken, then held within 200 to 60'000: 50 becomes 200 and 90'000
  // becomes 60'000. A negative, fractional or missing value gives 500.
  config.silent = call::Millis{
      silent.is_number_unsigned() ? std::clamp<std::uint64_t>(silent.get<std::uint64_t>(), 200, 60'000) : 500};
  return answer(engine, [&, &task = engine.service<EdgeTask>()](Client& client, Instant) {
    // The node's id is the client's own key, which is available only here, so the configuration is
    // finished inside the lambda and then moved out.
    config.id = client.own_key().hex();
    task.open(std::move(config));
  });
}

Reply join(EngineHandle& engine, const Json& params) {
  const call::PeerNames entries = param_texts(params, "entries");
  return with_node(engine, [&](call::EdgeNode& node, Instant now) {
    node.join(now, entries);
    return Json::object();
  });
}

// Reads a list such as [{"e": 3, "k": [[0, "a1b2"]]}], which gives epoch 3 a key at index 0 with
// the bytes a1 b2. A repeated epoch adds to the same set and a repeated index replaces the earlier
// key. If "keys" is not an array, the result is empty.
Result<call::KeySets> key_sets(const Json& params) {
  call::KeySets sets;
  const Json& items = member(params, "keys");
  if (!items.is_array()) return sets;
  for (const Json& item : items) {
    const Json& epoch = member(item, "e");
    // Epochs are signed 64-bit map keys. The JSON library stores non-negative integers as
    // unsigned, so those need the upper bound; negative ones already fit.
    const bool fits = epoch.is_number_unsigned()
                          ? epoch.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max()
                          : epoch.is_number_integer();
    if (!fits) return bad_param("e");
    // The set is created before "k" is looked at, so an epoch without a key list still appears,
    // with no keys.
    call::KeySet& set = sets[epoch.get<std::int64_t>()];
    const Json& keys = member(item, "k");
    if (!keys.is_array()) continue;
    for (const Json& pair : keys) {
      // The shape is tested before the elements are read, because indexing a const JSON array past
      // its end is undefined.
      if (!pair.is_array() || pair.empty() || !pair[0].is_number_unsigned()) return bad_param("index");
      if (pair.size() < 2 || !pair[1].is_string()) return bad_param("key");
      const std::string& text = pair[1].get_ref<const std::string&>();
      SecretBytes key;
      // Decodes two digits at a time. A pair that is not hex is skipped and a last single digit is
      // ignored, so "0a1" yields the one byte 0a.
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
  TVQ_TRY(content, required_text(given, "c"));
  TVQ_TRY(signature, required_text(given, "s"));
  call::StageCard card{.content = std::move(content), .signature = std::move(signature)};
  // A chain that is missing or cannot be read becomes an empty one, whereas a card without its two
  // texts is refused above.
  call::Chain chain = call::chain_from_json(member(params, "chain")).value_or(call::Chain{});
  TVQ_TRY(keys, key_sets(params));
  const call::PeerNames peers = param_texts(params, "peers");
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
    // Bypasses with_node, which would step the task again after the node was closed.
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
