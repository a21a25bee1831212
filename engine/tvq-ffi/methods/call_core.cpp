/*
 * Answers the page's questions about calls: each handler turns JSON into the call library's types,
 * runs one computation and turns the result back into JSON. Most keep nothing, so the page sends
 * the plan or chain along with every request. Only ban lists and held evictions last from one
 * request to the next, in the engine's shared call state, each kind under its own mutex because
 * requests may run on different threads.
 */
#include "tvq-call/commit.hpp"
#include "tvq-call/election.hpp"
#include "tvq-call/repair.hpp"
#include "tvq-call/stage.hpp"
#include "tvq-ffi/methods/call_params.hpp"
#include "tvq-ffi/methods/call_state.hpp"
#include "tvq-ffi/methods/topics.hpp"
#include "tvq/foundation/base64.hpp"
#include "tvq/foundation/json.hpp"

// The page's synchronous call core: pure computations, answered on the request's own thread.
namespace tvq::ffi {
namespace {

using namespace call;

using json::member;

MemberSet str_set(const Json& params, std::string_view name) {
  const MemberList list = param_texts(params, name);
  return {list.begin(), list.end()};
}

// A missing count or time reads as 0, where a missing required text would be refused.
std::uint64_t unsigned_or_zero(const Json& params, std::string_view name) {
  return optional_uint(params, name).value_or(0);
}

Result<CallPlan> req_plan(const Json& params) {
  TVQ_TRY_OR(plan, bad_param("plan"), plan_from_json(member(params, "plan")));
  return plan;
}

// The refusal carries the caller's name for the parameter, so that `compare` can say which of `a`
// and `b` was bad.
Result<Chain> req_chain(const Json& params, std::string_view name) {
  const Json& value = member(params, name);
  if (!value.is_array()) return bad_param(name);
  TVQ_TRY_OR(chain, bad_param(name), chain_from_json(value));
  return chain;
}

// The hash is taken from the plan itself and not from its JSON, so the layout of the reply does
// not affect it.
Json plan_reply(const CallPlan& plan) { return {{"plan", plan_to_json(plan)}, {"hash", plan_hash(plan)}}; }

// Has no refusal of its own: the decoder gives a plain value and not a `Result`.
Reply plan(EngineHandle& /*engine*/, const Json& params) {
  return plan_reply(build_call_plan(decode_plan_input(params)));
}

Reply remove(EngineHandle& /*engine*/, const Json& params) {
  TVQ_TRY(current, req_plan(params));
  TVQ_TRY(dead, required_text(params, "dead"));
  TVQ_TRY(fallback_root, required_text(params, "fallbackRoot"));
  return plan_reply(remove_from_plan(current, dead, fallback_root));
}

Reply failover(EngineHandle& /*engine*/, const Json& params) {
  FailoverQuery query;
  TVQ_ASSIGN(query.plan, req_plan(params));
  query.dead = str_set(params, "dead");
  query.members = str_set(params, "members");
  // Optional, and read leniently: an entry that is not an unsigned number is left out, so `{"a":
  // 5, "b": -1}` keeps only `a`.
  if (const Json& linked = member(params, "linked"); linked.is_object()) {
    for (const auto& [id, heard] : linked.items()) {
      if (heard.is_number_unsigned()) query.linked[id] = heard.get<std::uint64_t>();
    }
  }
  TVQ_ASSIGN(query.me, required_text(params, "me"));
  TVQ_ASSIGN(query.host, required_text(params, "host"));
  TVQ_ASSIGN(query.dead_parent, required_text(params, "deadParent"));
  query.now_ms = unsigned_or_zero(params, "now");
  const FailoverDecision decision = decide_failover(query);
  // Only an attach has a target, a hedge and a cold list to report, so the other kinds answer from
  // within the switch.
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
  // Absent lists and flags are not refused. In the reply a `sendLagMs` of null means that no lag
  // was given, which is not the same as a lag of 0.
  const CommitKind kind = commit_kind({.leaves = param_texts(params, "leaves"),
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
  TVQ_TRY(meeting, required_text(params, "meetingId"));
  // Held until the reply is built, because `list` refers into the shared map.
  const std::scoped_lock lock{state.bans_mutex};
  // Makes an empty list for a meeting not seen before, even if the request only reads.
  MemberList& list = state.bans[meeting];
  // Every operation answers with the whole list as it then stands. A word other than `load`, `add`
  // or `remove` changes nothing, and so works like `list`.
  const std::string op{optional_str(params, "op").value_or("list")};
  if (op == "load") {
    // Replaces what was there; nothing is merged.
    list = ban_list_keep_last(param_texts(params, "list"));
  } else if (op == "add" || op == "remove") {
    // Returns before the list is touched if the id is missing.
    TVQ_TRY(id, required_text(params, "id"));
    op == "add" ? ban_list_add(list, id) : ban_list_remove(list, id);
  }
  return Json{{"ban", list}};
}

Reply evict(EngineHandle& engine, const Json& params) {
  CallState& state = call_state(engine);
  TVQ_TRY(meeting, required_text(params, "meetingId"));
  const std::uint64_t now = unsigned_or_zero(params, "now");
  const std::uint64_t suspects_left = unsigned_or_zero(params, "suspectsLeft");
  // Optional: without it no new member is put forward, and the meeting's hold, the time and the
  // suspects left decide alone.
  const auto id = optional_str(params, "id");
  const std::scoped_lock lock{state.evictions_mutex};
  const EvictDecision decision =
      evict_or_hold(state.evictions[meeting], id ? std::optional<MemberId>{*id} : std::nullopt, now, suspects_left);
  // The reply has one of two shapes, a time to wait for or the ids to commit. The `std::get` below
  // relies on there being no third alternative, on which it would throw.
  if (const auto* hold = std::get_if<HoldUntil>(&decision)) return Json{{"holdUntil", hold->time_ms}};
  return Json{{"commit", std::get<CommitEvictions>(decision).ids}};
}

Reply verify(EngineHandle& /*engine*/, const Json& params) {
  TVQ_TRY(chain, req_chain(params, "chain"));
  TVQ_TRY(meeting, required_text(params, "meetingId"));
  TVQ_TRY(invite_host, required_key32(params, "inviteHostSigPub"));
  const auto view = verify_chain(chain, meeting, invite_host);
  // The verifier's own reason is passed on as the message, under one code for all of them.
  if (!view) return engine_error("BAD_CHAIN", std::string{to_string(view.error())});
  Json keys = Json::object();
  // Keys are raw bytes, which JSON strings cannot hold, hence the base64.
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
  // Read from inside the card, so a refusal names `c` or `s` and not `card`; a missing card is
  // refused as a missing `c`.
  TVQ_TRY(content, required_text(given, "c"));
  TVQ_TRY(signature, required_text(given, "s"));
  // Unlike `req_chain`, this turns a missing or unreadable chain into an empty one and leaves the
  // verdict to the check below.
  const Chain chain = chain_from_json(member(params, "chain")).value_or(Chain{});
  TVQ_TRY(meeting, required_text(params, "meetingId"));
  TVQ_TRY(invite_host, required_key32(params, "inviteHostSigPub"));
  const auto stage = verify_stage_record({.content = content, .signature = signature}, meeting, invite_host, chain);
  if (!stage) return engine_error("BAD_STAGE", "bad stage");
  return stage->to_json();
}

// The last two names share a handler, so a change to `verify_stage` affects stage records and live
// cards alike.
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
