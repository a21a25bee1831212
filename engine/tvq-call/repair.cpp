/*
 * Keeps a call running between elections after a member dies. One entry point patches a copy of
 * the plan: it settles the root, moves the orphans, measures depths again and derives forwarders
 * and successor from the result. The other answers a single orphan, ranking the members it could
 * attach to and picking a target and perhaps a second one to ask alongside. Both start from the
 * backups recorded in the plan, and neither changes its input.
 */
#include "tvq-call/repair.hpp"

#include <algorithm>
#include <utility>

#include "tvq-call/text.hpp"

namespace tvq::call {
namespace {

/// Plans come from other members, so a walk up the tree must end even if the parents form a loop.
constexpr int max_ancestry = 64;
// Sorts a forwarder missing from the depth map behind those of ordinary depth.
constexpr std::uint32_t unknown_depth = 99;

// The preferred backup comes first. Duplicates are kept, so callers must cope with them.
MemberList backups_of(const CallPlan& plan, const MemberId& member) {
  MemberList backups;
  if (const auto first = plan.backup.find(member); first != plan.backup.end()) backups.push_back(first->second);
  if (!plan.backups) return backups;
  if (const auto further = plan.backups->find(member); further != plan.backups->end()) {
    backups.insert(backups.end(), further->second.begin(), further->second.end());
  }
  return backups;
}

// Backups and depths are read from the old plan, since `patched` is being rewritten. Choosing
// child by child can form a loop, as when x falls back to y and y to x; measure_depths undoes
// that.
void rehome_orphans(CallPlan& patched, const CallPlan& plan, const MemberId& dead) {
  for (auto& [child, parent] : patched.parent) {
    if (parent != dead) continue;
    const MemberList backups = backups_of(plan, child);
    const auto usable = std::ranges::find_if(backups, [&](const MemberId& backup) {
      return backup != dead && backup != child && plan.depth.contains(backup);
    });
    parent = usable == backups.end() ? patched.root : *usable;
  }
}

/// Members whose way up no longer reaches the root are hung on it.
void measure_depths(CallPlan& plan, MemberMap<MemberList>& children) {
  // A breadth-first walk from the root. A member that already has a depth is not queued again, so
  // loops end. The index stays valid while `reached` grows, where an iterator might not.
  plan.depth = {{plan.root, 0}};
  MemberList reached{plan.root};
  for (std::size_t i = 0; i < reached.size(); ++i) {
    const std::uint32_t depth = plan.depth[reached[i]] + 1;
    for (const MemberId& child : children[reached[i]]) {
      if (plan.depth.emplace(child, depth).second) reached.push_back(child);
    }
  }
  for (auto& [child, parent] : plan.parent) {
    // Whoever still has no depth was cut off or in a loop. All of them go directly under the root,
    // including those whose own parent was cut off too.
    if (plan.depth.emplace(child, 1).second) parent = plan.root;
  }
}

void forget_backup(CallPlan& plan, const MemberId& dead) {
  std::erase_if(plan.backup, [&](const auto& entry) { return entry.first == dead || entry.second == dead; });
  if (!plan.backups) return;
  plan.backups->erase(dead);
  for (auto& [member, backups] : *plan.backups) std::erase(backups, dead);
}

// The order follows the children's keys, not strength: parents {a: r, b: f, c: r} give [r, f].
MemberList distinct_parents(const CallPlan& plan) {
  MemberList parents;
  MemberSet seen;
  for (const auto& [child, parent] : plan.parent) {
    if (seen.insert(parent).second) parents.push_back(parent);
  }
  return parents;
}

// A member counts as its own descendant, which also keeps the asking member off its own list.
// Attaching to a true descendant would close a loop cut off from the root.
bool descends_from(const CallPlan& plan, const MemberId& member, const MemberId& ancestor) {
  const MemberId* current = &member;
  for (int step = 0; step < max_ancestry; ++step) {
    if (*current == ancestor) return true;
    const auto up = plan.parent.find(*current);
    if (up == plan.parent.end()) break;
    current = &up->second;
  }
  return false;
}

/// Known to be alive, but everybody's choice: they refuse once they are full.
bool is_last_resort(const FailoverQuery& query, const MemberId& member) {
  return member == query.plan.successor || member == query.plan.root || member == query.host;
}

/// The other forwarders, shallowest first; the hash sends the orphans of one parent different ways.
MemberList spread_forwarders(const FailoverQuery& query) {
  MemberList spread = query.plan.forwarders;
  std::erase_if(spread, [&](const MemberId& forwarder) { return is_last_resort(query, forwarder); });
  // Depth decides first, and the hash only orders forwarders of equal depth. It mixes in the
  // asking member's id, so siblings tend to get different orders.
  std::ranges::stable_sort(spread, {}, [&](const MemberId& forwarder) {
    const auto depth = query.plan.depth.find(forwarder);
    return std::pair{depth == query.plan.depth.end() ? unknown_depth : depth->second, hash32(query.me + forwarder)};
  });
  return spread;
}

// Order is preference: own backups, successor, root, host, then the other forwarders. The first
// mention of a member fixes its place.
MemberList live_candidates(const FailoverQuery& query) {
  MemberList live;
  MemberSet seen;
  const auto consider = [&](const MemberId& member) {
    if (member == query.dead_parent || query.dead.contains(member) || !query.members.contains(member)) return;
    if (!descends_from(query.plan, member, query.me) && seen.insert(member).second) live.push_back(member);
  };
  std::ranges::for_each(backups_of(query.plan, query.me), consider);
  if (query.plan.successor) consider(*query.plan.successor);
  consider(query.plan.root);
  consider(query.host);
  std::ranges::for_each(spread_forwarders(query), consider);
  return live;
}

bool is_quiet(const FailoverQuery& query, const MemberId& member) {
  const auto heard = query.linked.find(member);
  // The first comparison keeps the unsigned subtraction from wrapping when the member was heard
  // after `now_ms`. Heard at 1000, a member is not quiet at 1500 but is at 1501. One without a
  // link is not quiet either.
  return heard != query.linked.end() && query.now_ms > heard->second && query.now_ms - heard->second > quiet_standby_ms;
}

}  // namespace

// Example: r dies with successor s, parents {a: r, b: s, s: r} and a's backup s. Then s becomes
// root and loses its parent entry, a moves to s, depths are {s: 0, a: 1, b: 1}, the forwarders are
// [s] and the next successor is a.
CallPlan remove_from_plan(const CallPlan& plan, const MemberId& dead, const MemberId& fallback_root) {
  CallPlan patched = plan;
  ++patched.version;
  if (plan.kind == PlanKind::Mesh) {
    patched.depth.erase(dead);
    if (plan.root == dead) patched.root = fallback_root;
    return patched;
  }

  // Cleared before the root is chosen, so that a dead successor is not promoted.
  if (plan.successor == dead) patched.successor.reset();
  if (plan.root == dead) patched.root = patched.successor.value_or(fallback_root);
  patched.parent.erase(dead);
  // The new root must have no parent. Erased before rehoming, it is not handed a backup as if it
  // were an orphan.
  patched.parent.erase(patched.root);
  rehome_orphans(patched, plan, dead);

  MemberMap<MemberList> children;
  for (const auto& [child, parent] : patched.parent) children[parent].push_back(child);
  measure_depths(patched, children);
  patched.forwarders = distinct_parents(patched);
  // A promoted successor leaves its post vacant. The heir is the first child, by key, that was
  // under the root before depths were measured.
  if (!patched.successor || patched.successor == patched.root) {
    const MemberList& heirs = children[patched.root];
    patched.successor = heirs.empty() ? std::nullopt : std::optional{heirs.front()};
  }
  forget_backup(patched, dead);
  return patched;
}

FailoverDecision decide_failover(const FailoverQuery& query) {
  using enum FailoverDecision::Kind;
  if (query.dead_parent == query.plan.root && query.plan.successor == query.me) return {.kind = Root};

  MemberList picks = live_candidates(query);
  if (picks.empty()) return {.kind = None};
  // Quiet members move behind the others and both groups keep their order. They stay eligible: if
  // all are quiet, the first is still the target.
  const auto quiet = std::stable_partition(picks.begin(), picks.end(),
                                           [&](const MemberId& member) { return !is_quiet(query, member); });

  FailoverDecision decision{.kind = Attach, .target = picks.front(), .cold = !query.linked.contains(picks.front())};
  // The hedge comes from the members that are not quiet, preferably not a last resort. With picks
  // [b, s, r, f], where s is successor and r root, the target is b and the hedge f; if f is quiet,
  // the hedge is s.
  if (const auto second = picks.begin() + 1; second < quiet) {
    const auto ordinary = std::find_if(second, quiet, [&](const MemberId& id) { return !is_last_resort(query, id); });
    decision.hedge = ordinary == quiet ? *second : *ordinary;
  }
  return decision;
}

}  // namespace tvq::call
