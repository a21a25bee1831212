#include "tvq-call/commit.hpp"
#include "tvq-call/election.hpp"
#include "tvq-call/repair.hpp"
#include "tvq-call/stage.hpp"
#include "tvq-ffi/methods/call_state.hpp"
#include "tvq-ffi/methods/topics.hpp"
#include "tvq/foundation/base64.hpp"
#include "tvq/foundation/hex.hpp"
#include "tvq/foundation/json.hpp"

// The page's synchronous call core: pure computations, answered on the request's own thread.
namespace tvq::ffi {
namespace {

using namespace call;

Refusal bad(std::string_view name) { return engine_error("BAD", std::string{name}); }

const Json& member(const Json& params, std::string_view name) {
  static const Json none;
  if (!params.is_object()) return none;
  const auto found = params.find(name);
  return found == params.end() ? none : *found;
}

Result<std::string> req_str(const Json& params, std::string_view name) {
  const Json& value = member(params, name);
  if (!value.is_string()) return bad(name);
  return value.get<std::string>();
}

/// 64 hex digits, or base64 of any length.
Result<Bytes> req_key32(const Json& params, std::string_view name) {
  TVQ_TRY(text, req_str(params, name));
  if (text.size() == 64) {
    Bytes key(32);
    if (hex::decode_into(text, key)) return key;
  }
  TVQ_TRY_OR(key, bad(name), base64_decode_any(text));
  return key;
}

MemberList str_list(const Json& params, std::string_view name) {
  MemberList list;
  const Json& value = member(params, name);
  if (!value.is_array()) return list;
  for (const Json& item : value) {
    if (item.is_string()) list.push_back(item.get<std::string>());
  }
  return list;
}

MemberSet str_set(const Json& params, std::string_view name) {
  const MemberList list = str_list(params, name);
  return {list.begin(), list.end()};
}

std::uint64_t unsigned_or_zero(const Json& params, std::string_view name) {
  return optional_uint(params, name).value_or(0);
}

Result<CallPlan> req_plan(const Json& params) {
  TVQ_TRY_OR(plan, bad("plan"), plan_from_json(member(params, "plan")));
  return plan;
}

Result<Chain> req_chain(const Json& params, std::string_view name) {
  const Json& value = member(params, name);
  if (!value.is_array()) return bad(name);
  TVQ_TRY_OR(chain, bad(name), chain_from_json(value));
  return chain;
}

Json plan_reply(const CallPlan& plan) { return {{"plan", plan_to_json(plan)}, {"hash", plan_hash(plan)}}; }

Reply plan(EngineHandle& /*engine*/, const Json& params) {
  return plan_reply(build_call_plan(decode_plan_input(params)));
}

Reply remove(EngineHandle& /*engine*/, const Json& params) {
  TVQ_TRY(current, req_plan(params));
  TVQ_TRY(dead, req_str(params, "dead"));
  TVQ_TRY(fallback_root, req_str(params, "fallbackRoot"));
  return plan_reply(remove_from_plan(current, dead, fallback_root));
}

Reply failover(EngineHandle& /*engine*/, const Json& params) {
  FailoverQuery query;
  TVQ_ASSIGN(query.plan, req_plan(params));
  query.dead = str_set(params, "dead");
  query.members = str_set(params, "members");
  if (const Json& linked = member(params, "linked"); linked.is_object()) {
    for (const auto& [id, heard] : linked.items()) {
      if (heard.is_number_unsigned()) query.linked[id] = heard.get<std::uint64_t>();
    }
  }
  TVQ_ASSIGN(query.me, req_str(params, "me"));
  TVQ_ASSIGN(query.host, req_str(params, "host"));
  TVQ_ASSIGN(query.dead_parent, req_str(params, "deadParent"));
  query.now_ms = unsigned_or_zero(params, "now");
  const FailoverDecision decision = decide_failover(query);
  switch (decision.kind) {
    case FailoverDecision::Kind::Root:
      return Json{{"kind", "root"}};
    case FailoverDecision::Kind::None:
      return Json{{"kind", "none"}};
    case FailoverDecision::Kind::Attach:
      break;
  }
  return Json{{"kind", "attach"},
              {"target", decision.target},
              {"hedge", decision.hedge ? Json(*decision.hedge) : Json(nullptr)},
              {"cold", decision.cold}};
}

Reply kind_of_commit(EngineHandle& /*engine*/, const Json& params) {
  const CommitKind kind = commit_kind({.leaves = str_list(params, "leaves"),
                                       .silent = str_set(params, "silent"),
                                       .joins = unsigned_or_zero(params, "joins"),
                                       .force_rekey = param_flag(params, "forceRekey"),
                                       .rekey_pending = param_flag(params, "rekeyPending"),
                                       .tree = param_flag(params, "tree")});
  return Json{{"silentOnly", kind.silent_only},
              {"removalRekey", kind.removal_rekey},
              {"rekey", kind.rekey},
              {"deferredOnly", kind.deferred_only},
              {"deferRekey", kind.defer_rekey},
              {"plan", to_string(kind.plan)},
              {"sendLagMs", kind.send_lag_ms ? Json(*kind.send_lag_ms) : Json(nullptr)}};
}

Reply ban(EngineHandle& engine, const Json& params) {
  CallState& state = call_state(engine);
  TVQ_TRY(meeting, req_str(params, "meetingId"));
  const std::scoped_lock lock{state.bans_mutex};
  MemberList& list = state.bans[meeting];
  const std::string op{optional_str(params, "op").value_or("list")};
  if (op == "load") {
    list = ban_list_keep_last(str_list(params, "list"));
  } else if (op == "add" || op == "remove") {
    TVQ_TRY(id, req_str(params, "id"));
    op == "add" ? ban_list_add(list, id) : ban_list_remove(list, id);
  }
  return Json{{"ban", list}};
}

Reply evict(EngineHandle& engine, const Json& params) {
  CallState& state = call_state(engine);
  TVQ_TRY(meeting, req_str(params, "meetingId"));
  const std::uint64_t now = unsigned_or_zero(params, "now");
  const std::uint64_t suspects_left = unsigned_or_zero(params, "suspectsLeft");
  const auto id = optional_str(params, "id");
  const std::scoped_lock lock{state.evictions_mutex};
  const EvictDecision decision =
      evict_or_hold(state.evictions[meeting], id ? std::optional<MemberId>{*id} : std::nullopt, now, suspects_left);
  if (const auto* hold = std::get_if<HoldUntil>(&decision)) return Json{{"holdUntil", hold->time_ms}};
  return Json{{"commit", std::get<CommitEvictions>(decision).ids}};
}

Reply verify(EngineHandle& /*engine*/, const Json& params) {
  TVQ_TRY(chain, req_chain(params, "chain"));
  TVQ_TRY(meeting, req_str(params, "meetingId"));
  TVQ_TRY(invite_host, req_key32(params, "inviteHostSigPub"));
  const auto view = verify_chain(chain, meeting, invite_host);
  if (!view) return engine_error("BAD_CHAIN", std::string{to_string(view.error())});
  Json keys = Json::object();
  for (const auto& [id, key] : view->keys) keys[id] = base64_encode(key);
  return Json{{"host", view->host}, {"succ", view->successors}, {"keys", std::move(keys)}};
}

Reply compare(EngineHandle& /*engine*/, const Json& params) {
  TVQ_TRY(a, req_chain(params, "a"));
  TVQ_TRY(b, req_chain(params, "b"));
  return Json{{"cmp", compare_chains(a, b)}};
}

Reply verify_stage(EngineHandle& /*engine*/, const Json& params) {
  const Json& given = member(params, "card");
  TVQ_TRY(content, req_str(given, "c"));
  TVQ_TRY(signature, req_str(given, "s"));
  const Chain chain = chain_from_json(member(params, "chain")).value_or(Chain{});
  TVQ_TRY(meeting, req_str(params, "meetingId"));
  TVQ_TRY(invite_host, req_key32(params, "inviteHostSigPub"));
  const auto stage = verify_stage_record({.content = content, .signature = signature}, meeting, invite_host, chain);
  if (!stage) return engine_error("BAD_STAGE", "bad stage");
  return stage->to_json();
}

constexpr Method methods[] = {
    {"call.plan", plan},                  //
    {"call.removeFromPlan", remove},      //
    {"call.failover", failover},          //
    {"call.commitKind", kind_of_commit},  //
    {"call.ban", ban},                    //
    {"call.evict", evict},                //
    {"call.chain.verify", verify},        //
    {"call.chain.compare", compare},      //
    {"call.stage.verify", verify_stage},  //
    {"live.card.verify", verify_stage},
};

}  // namespace

MethodTable call_core_methods() { return methods; }

}  // namespace tvq::ffi
