// What the host and the orphans decide when members die.
#include "tvq-call/repair.hpp"

#include <span>

#include <gmock/gmock.h>

#include "tvq-call/commit.hpp"
#include "tvq-call/text.hpp"

namespace tvq::call {
namespace {

using enum FailoverDecision::Kind;
using Parents = MemberMap<MemberId>;

/// The root r has the forwarders s (its successor), p, x and y. Below p is "me", and below that "kid".
CallPlan tree() {
  // The depths are written out, not computed, so a change to parent needs one there too: kid hangs
  // below r, p and me, hence 3.
  return {.version = 4,
          .kind = PlanKind::Tree,
          .root = "r",
          .successor = "s",
          .parent = {{"s", "r"}, {"p", "r"}, {"x", "r"}, {"y", "r"}, {"me", "p"}, {"kid", "me"}},
          .backup = {{"me", "x"}},
          .depth = {{"r", 0}, {"s", 1}, {"p", 1}, {"x", 1}, {"y", 1}, {"me", 2}, {"kid", 3}},
          .forwarders = {"r", "s", "p", "x", "y", "me"}};
}

FailoverQuery orphan_of_p() {
  // now_ms is the clock against which the tests choose their linked times. The host kid sits below
  // me, so attaching to it would close a loop.
  return {.plan = tree(),
          .me = "me",
          .dead_parent = "p",
          .host = "kid",
          .members = {"r", "s", "p", "x", "y", "me", "kid"},
          .now_ms = 1000};
}

TEST(Repair, OrphansWhoseBackupsFormALoopHangOnTheRoot) {
  CallPlan plan = tree();
  // me falls back on kid, which itself hangs below me, so following the two leads round in a
  // circle. Both end up on r, which lifts kid from depth 3 to 1.
  plan.backup = {{"me", "kid"}, {"x", "p"}};
  const CallPlan patched = remove_from_plan(plan, "p", "y");
  EXPECT_EQ(patched.parent, (Parents{{"s", "r"}, {"x", "r"}, {"y", "r"}, {"me", "r"}, {"kid", "r"}}));
  EXPECT_EQ(patched.depth.at("kid"), 1U);
  // The backup of x named the dead p and is dropped. Only r still has children, so it is the only
  // forwarder left.
  EXPECT_EQ(patched.backup, (Parents{{"me", "kid"}}));
  EXPECT_EQ(patched.forwarders, MemberList{"r"});
}

TEST(Repair, TheFallbackRootStepsInWithoutASuccessor) {
  CallPlan plan = tree();
  plan.successor.reset();
  // me rises from depth 2 to the top: its entry under p goes, the dead root's children, p among
  // them, hang on me, and kid stays where it was.
  const CallPlan patched = remove_from_plan(plan, "r", "me");
  EXPECT_EQ(patched.root, "me");
  EXPECT_EQ(patched.parent, (Parents{{"s", "me"}, {"p", "me"}, {"x", "me"}, {"y", "me"}, {"kid", "me"}}));
  EXPECT_EQ(patched.successor, "kid");
}

TEST(Failover, PrefersBackupsThatWereHeardAndHedgesAwayFromLastResorts) {
  FailoverQuery query = orphan_of_p();
  // Heard at 500 with the clock at 1000: an age of exactly 500 ms still counts. At 499, below, x
  // loses to the successor s.
  query.linked = {{"x", 500}};
  EXPECT_EQ(decide_failover(query), (FailoverDecision{Attach, "x", "y", false}));

  query.linked = {{"x", 499}, {"r", 2000}};
  EXPECT_EQ(decide_failover(query), (FailoverDecision{Attach, "s", "y", true}));
  query.dead = {"y"};
  EXPECT_EQ(decide_failover(query), (FailoverDecision{Attach, "s", "r", true}));
  // Without s among the members, x is taken although it was last heard 501 ms ago, and nobody is
  // left for the second choice.
  query.members = {"x", "kid"};
  EXPECT_EQ(decide_failover(query), (FailoverDecision{Attach, "x", std::nullopt, false}));
  query.members = {"kid"};  // the host, but below me
  EXPECT_EQ(decide_failover(query).kind, None);

  // The successor of a dead root becomes the root itself instead of looking for a parent.
  query.me = "s";
  query.dead_parent = "r";
  EXPECT_EQ(decide_failover(query).kind, Root);
}

TEST(Failover, SpreadsOrphansByHashAndSurvivesALoopInThePlan) {
  FailoverQuery query = orphan_of_p();
  // Makes r and x each other's parent, so a walk upwards that stops only at a member without a
  // parent would never end.
  query.plan.parent["r"] = "x";
  query.members = {"x", "y"};
  MemberSet targets;
  for (const char* orphan : {"o1", "o2", "o3", "o4"}) {
    query.me = orphan;
    const MemberId target = decide_failover(query).target;
    // The orphan's id is joined with each candidate's, as in "o1x" and "o1y", and the lower hash
    // wins.
    EXPECT_EQ(target, hash32(query.me + "x") < hash32(query.me + "y") ? "x" : "y");
    targets.insert(target);
  }
  EXPECT_EQ(targets.size(), 2U);
}

TEST(Commit, DefersTheRekeyOnlyForSilentLeavers) {
  using enum PlanChange;
  // The rekey is put off only when the leavers are all silent and nobody joins. A forced one acts
  // only if a rekey is pending, and a pending one turns a plain join into a removal rekey.
  const std::pair<CommitInput, CommitKind> cases[] = {
      {{.leaves = {"a", "b"}, .silent = {"a"}, .tree = true}, {.removal_rekey = true, .rekey = true}},
      {{.leaves = {"a"}, .silent = {"a"}, .tree = true}, {.silent_only = true, .defer_rekey = true, .plan = Patch}},
      {{.leaves = {"a"}, .silent = {"a"}}, {.silent_only = true, .defer_rekey = true}},
      {{.leaves = {"a"}, .silent = {"a"}, .joins = 1, .tree = true},
       {.silent_only = true, .removal_rekey = true, .rekey = true}},
      {{.force_rekey = true, .rekey_pending = true},
       {.removal_rekey = true, .rekey = true, .deferred_only = true, .plan = Keep, .send_lag_ms = 8000}},
      {{.force_rekey = true}, {}},
      {{.rekey_pending = true}, {}},
      {{.joins = 1}, {.rekey = true}},
      {{.joins = 1, .rekey_pending = true}, {.removal_rekey = true, .rekey = true}},
  };
  // The pointer difference prints the index of the failing case.
  for (const auto& entry : cases) EXPECT_EQ(commit_kind(entry.first), entry.second) << &entry - cases;
}

TEST(Commit, TheBanListForgetsItsOldest) {
  MemberList list;
  for (std::size_t i = 0; i < ban_max; ++i) ban_list_add(list, std::to_string(i));
  ban_list_add(list, "0");
  // Adding "0" again moved it from the front to the back, so "1" is now the oldest and falls out.
  ban_list_add(list, "new");
  EXPECT_EQ(list.size(), ban_max);
  EXPECT_EQ(list.front(), "2");
  EXPECT_THAT(std::span{list}.last(2), testing::ElementsAre("0", "new"));
}

TEST(Commit, ABurstOfEvictionsMakesOneCommit) {
  EvictHold hold;
  // The first eviction sets the deadline 1500 ms ahead, and b, even with an earlier clock, does
  // not move it. At 2500 itself the hold ends, and the repeated a counts once.
  EXPECT_EQ(evict_or_hold(hold, "a", 1000, 2), EvictDecision{HoldUntil{2500}});
  EXPECT_EQ(evict_or_hold(hold, "b", 900, 1), EvictDecision{HoldUntil{2500}});
  EXPECT_EQ(evict_or_hold(hold, "a", 2500, 1), EvictDecision(CommitEvictions{{"a", "b"}}));
  EXPECT_EQ(evict_or_hold(hold, "c", 2600, 1), EvictDecision{HoldUntil{4100}});
  // A last argument of 0 ends the hold at once, long before its deadline of 4100.
  EXPECT_EQ(evict_or_hold(hold, std::nullopt, 2601, 0), EvictDecision{CommitEvictions{{"c"}}});
}

}  // namespace
}  // namespace tvq::call
