#pragma once

#include <optional>

#include "tvq-call/metrics.hpp"
#include "tvq-call/plan.hpp"

namespace tvq::call {

struct PlanInput {
  /// In any order; repeats count once.
  MemberList members;
  /// A member without metrics never forwards.
  MemberMap<MemberMetrics> metrics;
  /// The child slots that a member occupies, 1 by default. A heavier member never forwards.
  MemberMap<double> weights;
  /// Members that must not get children.
  MemberSet exclude;
  /// The election's only memory: small changes in the metrics must not reshuffle the tree.
  std::optional<CallPlan> prev;
  PlanTuning tuning;
};

/// Reads the parameters of "call.plan". Whatever is missing or unreadable counts as not given.
[[nodiscard]] PlanInput decode_plan_input(const Json& params);

/// Elects the plan for `input`. The page has a twin that must reach the same plan, so the order of every
/// floating-point operation and every tie-break here belongs to the protocol.
[[nodiscard]] CallPlan build_call_plan(const PlanInput& input);

}  // namespace tvq::call
