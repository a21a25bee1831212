/*
 * Decides what a roster commit does to the group key and the plan, keeps ban lists in order of
 * recency, and gathers evictions into batches. Nothing is remembered here between calls: the
 * caller owns the ban list and the EvictHold, and has to pass the same hold each time for a batch
 * to build up.
 */
#include "tvq-call/commit.hpp"

#include <algorithm>
#include <utility>

namespace tvq::call {

std::string_view to_string(PlanChange change) {
  switch (change) {
    case PlanChange::Keep:
      return "keep";
    case PlanChange::Patch:
      return "patch";
    case PlanChange::Rebuild:
      return "rebuild";
  }
  std::unreachable();
}

CommitKind commit_kind(const CommitInput& input) {
  const bool leaves = !input.leaves.empty();
  const bool joins = input.joins > 0;

  CommitKind kind;
  // The test of `leaves` is needed because all_of is true for an empty list.
  kind.silent_only =
      leaves && std::ranges::all_of(input.leaves, [&](const MemberId& id) { return input.silent.contains(id); });
  // One silent leave on its own fails both halves, so its rekey is deferred. Add a join to the
  // same commit and the second half holds, so the rekey happens at once.
  kind.removal_rekey =
      (leaves && !kind.silent_only) || ((joins || input.force_rekey) && (input.rekey_pending || leaves));
  kind.rekey = kind.removal_rekey || joins;
  kind.deferred_only = kind.removal_rekey && !leaves && !joins;
  kind.defer_rekey = kind.silent_only && !kind.removal_rekey;
  if (kind.deferred_only) {
    kind.plan = PlanChange::Keep;
    kind.send_lag_ms = rekey_send_lag_ms;
  } else if (kind.defer_rekey && input.tree) {
    kind.plan = PlanChange::Patch;
  }
  return kind;
}

void ban_list_add(MemberList& list, const MemberId& id) {
  // Removing the id first moves a repeated ban to the end instead of listing it twice.
  ban_list_remove(list, id);
  list.push_back(id);
  list = ban_list_keep_last(std::move(list));
}

void ban_list_remove(MemberList& list, const MemberId& id) { std::erase(list, id); }

MemberList ban_list_keep_last(MemberList ids) {
  if (ids.size() > ban_max) ids.erase(ids.begin(), ids.end() - ban_max);
  return ids;
}

EvictDecision evict_or_hold(EvictHold& hold, const std::optional<MemberId>& id, std::uint64_t now_ms,
                            std::uint64_t suspects_left) {
  if (id && std::ranges::find(hold.pending, *id) == hold.pending.end()) hold.pending.push_back(*id);
  const std::uint64_t since = hold.since_ms.value_or(now_ms);
  // The min keeps the unsigned subtraction from wrapping if the clock reads earlier than `since`.
  // A hold begun at 1000 lasts until 2500 while suspects remain, and later evictions do not extend
  // it.
  if (suspects_left > 0 && now_ms - std::min(since, now_ms) < evict_hold_ms) {
    hold.since_ms = since;
    return HoldUntil{since + evict_hold_ms};
  }
  // Resetting the whole hold also clears its start time, so the next eviction begins a new wait.
  return CommitEvictions{std::exchange(hold, {}).pending};
}

}  // namespace tvq::call
