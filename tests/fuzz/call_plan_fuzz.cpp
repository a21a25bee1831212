// The call core's JSON: whatever the page or a peer supplies, an election gives a tree and the other decisions end.
#include "tvq-call/election.hpp"
#include "tvq-call/repair.hpp"
#include "tvq-call/stage.hpp"
#include "tvq/foundation/json.hpp"
#include "tvq/foundation/result.hpp"

using namespace tvq;
using namespace tvq::call;

namespace {

// A parent must sit exactly one level above its child, which also rules out loops: if a and b were
// each other's parent, a's depth would have to be two more than itself. A member without a depth
// makes the lookup throw, which fails the run too.
void expect_tree(const CallPlan& plan) {
  if (plan.kind != PlanKind::Tree) return;
  for (const auto& [child, parent] : plan.parent) {
    if (plan.depth.at(child) != plan.depth.at(parent) + 1) fatal("not a tree");
  }
}

void lose_members(const CallPlan& plan, const MemberList& members) {
  if (members.size() < 2) return;
  for (const MemberId& dead : {plan.root, members[0]}) {
    // The second member plays the survivor, so it cannot also be the one removed; the failover
    // decision is still tried in that case.
    if (dead != members[1]) expect_tree(remove_from_plan(plan, dead, members[1]));
    (void)decide_failover(
        {.plan = plan, .me = members[1], .dead_parent = dead, .members = {members.begin(), members.end()}});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto params = json::parse(ByteView{data, size});
  if (!params) return 0;

  const PlanInput input = decode_plan_input(*params);
  const CallPlan plan = build_call_plan(input);
  expect_tree(plan);
  // Reading back the plan's own JSON must succeed and give the same hash.
  if (plan_hash(plan_from_json(plan_to_json(plan)).value()) != plan_hash(plan)) fatal("plan");
  // A previous plan from the input is preferred, as it may have shapes that the election would not
  // build.
  lose_members(input.prev.value_or(plan), input.members);

  // A missing or malformed chain counts as empty, so the checks below still run.
  const Chain chain = chain_from_json(json::member(*params, "chain")).value_or(Chain{});
  for (const SuccessionCert& link : chain) {
    if (SuccessionCert::from_json(json::parse(link.to_json_text()).value()) != link) fatal("link");
  }
  (void)compare_chains(chain, Chain(chain.rbegin(), chain.rend()));
  if (const auto card = StageCard::from_json(json::member(*params, "card"))) {
    if (verify_stage_record(*card, "m", Bytes(32), chain)) fatal("forged card");
  }
  return 0;
}
