/*
 * Checks how call plans are built, patched, hashed and read, using shared JSON cases and hand-made
 * inputs. The shared cases run as stories: the plan from one step goes into the next, either as
 * the previous plan of an election or as the plan that loses a dead member, so the order of steps
 * matters. The other tests cover staying with an old tree, lenient reading of numbers, extreme
 * values and the strict JSON form.
 */
#include <gmock/gmock.h>

#include "support/fixtures.hpp"
#include "tvq-call/election.hpp"
#include "tvq-call/repair.hpp"
#include "tvq/foundation/json.hpp"

namespace tvq::call {
namespace {

/// The "call.plan" parameters of one step of the shared cases; docs/media.md describes the file.
Json election_params(const Json& pool, const Json& step) {
  Json params = step;
  params["members"] = Json::array();
  // The pair is a half-open range into the pool, so [2, 5] takes entries 2, 3 and 4. It is read
  // from step because params["members"] has just been emptied.
  for (std::size_t i = step["members"][0]; i < step["members"][1]; ++i) {
    const std::string id = pool[i]["id"];
    params["members"].push_back(id);
    if (!pool[i].contains("metrics")) continue;
    Json& metrics = params["metrics"][id] = pool[i]["metrics"];
    metrics["uploadKbps"] = metrics["uploadKbps"].get<double>() * step.value("uploadScale", 1.0);
  }
  return params;
}

void expect_sound_tree(const CallPlan& plan) {
  // The root alone has a depth but no parent, hence the one extra entry. at() throws for a parent
  // without a depth.
  EXPECT_EQ(plan.parent.size() + 1, plan.depth.size());
  for (const auto& [child, parent] : plan.parent) EXPECT_EQ(plan.depth.at(child), plan.depth.at(parent) + 1);
}

TEST(Plan, ReachesTheHashesSharedWithThePage) {
  const Json file = json::parse(test::read_file("tests/data/call_plans.json")).value();
  ASSERT_FALSE(file["cases"].empty());
  for (const Json& story : file["cases"]) {
    std::optional<CallPlan> plan;
    for (const Json& step : story["steps"]) {
      SCOPED_TRACE(json::dump(story["name"]) + json::dump(step));
      if (step.contains("dead")) {
        // Patches the running plan, so a story can't begin with such a step: value() would throw
        // on the empty optional.
        plan = remove_from_plan(plan.value(), step["dead"], step["fallbackRoot"]);
      } else {
        Json params = election_params(file["pool"], step);
        params["opts"] = story["opts"];
        if (plan) params["prev"] = plan_to_json(*plan);
        plan = build_call_plan(decode_plan_input(params));
      }
      ASSERT_EQ(plan_hash(*plan), step["hash"].get<std::string>());
      EXPECT_EQ(plan_from_json(json::parse(json::dump(plan_to_json(*plan))).value()), plan);
      if (plan->kind == PlanKind::Tree) expect_sound_tree(*plan);
    }
  }
}

MemberMetrics with_capacity(double children) {
  // Solves children = (0.8 * upload - 2400) / 2800 for the upload: 10 children need 30400 / 0.8 =
  // 38000 kbps.
  return {.upload_kbps = (children * 2800 + 2400) / 0.8, .charging = true, .cpu_free = 1, .nat = NatKind::Open};
}

TEST(Plan, SmallChangesDoNotReshuffleTheTree) {
  PlanInput input{.members = {"g", "f", "e", "d", "c", "b", "a", "a"}, .metrics = {{"c", with_capacity(10)}}};
  input.prev = build_call_plan(input);
  ASSERT_EQ(input.prev->root, "c");

  // Against the first plan c goes from 10 to 11 and d appears with 13, which is not enough to take
  // the root. The old cap of 10 stays as well.
  input.metrics = {{"c", with_capacity(11)}, {"d", with_capacity(13)}};
  const CallPlan steady = build_call_plan(input);
  EXPECT_EQ(steady.parent, input.prev->parent);
  EXPECT_EQ(steady.cap, (MemberMap<double>{{"c", 10}}));

  // input.prev is still the first plan, so one more child for d is the only difference from
  // steady.
  input.metrics["d"] = with_capacity(14);
  EXPECT_EQ(build_call_plan(input).root, "d");
}

TEST(Plan, ScoresAndReadsLeniently) {
  const MemberMetrics member = decode_member_caps(R"({"uploadKbps": 17000, "nat": "open", "charging": true,
      "cpuFree": 0.5, "rttMs": 150, "desktop": true, "metered": "yes", "coord": [1, "2"]})"_json);
  EXPECT_EQ(forwarder_score(member, {}), 2.25);
  EXPECT_FALSE(member.coord);

  const PlanTuning tuning =
      decode_plan_config(R"({"meshMax": -3, "maxDepth": 1e30, "backups": 1.9, "slack": "1"})"_json);
  // Numbers out of range are clamped, 1.9 is cut to 1, and a string leaves the default in place.
  EXPECT_EQ(tuning.mesh_max, 0U);
  EXPECT_EQ(tuning.max_depth, UINT32_MAX);
  EXPECT_EQ(tuning.backups, 1U);
  EXPECT_EQ(tuning.slack, PlanTuning{}.slack);
}

TEST(Plan, AbsurdNumbersStillGiveEveryoneAPlace) {
  PlanInput input{.tuning = {.per_child_kbps = 0, .max_depth = 0, .backups = UINT64_MAX}};
  for (int i = 0; i < 60; ++i) {
    MemberMetrics& metrics = input.metrics[input.members.emplace_back(std::to_string(i))] = with_capacity(i % 5);
    metrics.rtt_ms = i % 2 == 0 ? -150 : 1e308;
    // These values are finite, but squaring them, or adding the two weights of 1e308 below,
    // overflows a double to infinity.
    metrics.coord = Coordinates{i * 1e306, -1e308};
  }
  input.weights = {{"1", -4}, {"2", 1e308}, {"3", 1e308}};
  const CallPlan plan = build_call_plan(input);
  EXPECT_EQ(plan.depth.size(), 60U);
  expect_sound_tree(plan);
}

TEST(Plan, HashesItsCanonicalTextAndReadsWholeOrNotAtAll) {
  const Json object = R"({"version": 2, "kind": "tree", "root": "a", "successor": "b", "parent": {"c": "b", "b": "a"},
      "backup": {"c": "a"}, "backups": {}, "depth": {"a": 0}, "forwarders": ["a", "b"], "overloaded": false,
      "cap": {"a": 4, "b": 2.5}})"_json;
  const CallPlan plan = plan_from_json(object).value();
  EXPECT_EQ(json::dump(plan_to_json(plan)), json::dump(object));
  // The hashed text lists the parent pairs by child, b before c, although the object names c
  // first. Depth and cap do not appear in it.
  EXPECT_EQ(plan_hash(plan), crypto::sha256(R"({"v":2,"k":"tree","r":"a","s":"b","o":false,"f":["a","b"],)"
                                            R"("p":[["b","a"],["c","b"]],"b":[["c","a"]],"bs":[]})")
                                 .hex());
  // Phones read the numbers as they are written: never with an exponent.
  CallPlan capped = plan;
  capped.cap = {{"a", 1e-7}, {"b", 2.5e20}};
  const std::string text = json::dump(plan_to_json(capped));
  EXPECT_TRUE(text.contains(R"("cap":{"a":0.0000001,"b":250000000000000000000})")) << text;

  const Json faults = R"({"version": 3.0, "root": null, "parent": {"b": 1}, "backup": [], "backups": null,
      "depth": {"a": -1}, "forwarders": ["a", 2], "overloaded": 0, "cap": {"a": "4"}})"_json;
  // Each fault goes in alone, so one bad field is enough to have the whole plan refused.
  for (const auto& [key, value] : faults.items()) {
    Json broken = object;
    broken[key] = value;
    EXPECT_FALSE(plan_from_json(broken)) << key;
  }
}

}  // namespace
}  // namespace tvq::call
