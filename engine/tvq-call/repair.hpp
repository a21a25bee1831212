#pragma once

#include <cstdint>
#include <optional>

#include "tvq-call/plan.hpp"

namespace tvq::call {

/// Drops a dead member without a new election: its children move to their backups, and if it was the root the
/// successor (failing that, `fallback_root`) takes over.
[[nodiscard]] CallPlan remove_from_plan(const CallPlan& plan, const MemberId& dead, const MemberId& fallback_root);

/// A linked member not heard for longer than this has probably died in the same failure, and is tried last.
inline constexpr std::uint64_t quiet_standby_ms = 500;

/// What a member knows when its parent falls silent.
struct FailoverQuery {
  CallPlan plan;
  MemberId me;
  MemberId dead_parent;
  MemberId host;
  MemberSet dead;
  MemberSet members;
  /// For each open link, when that member was last heard, on the page's clock.
  MemberMap<std::uint64_t> linked;
  std::uint64_t now_ms = 0;
};

struct FailoverDecision {
  enum class Kind : std::uint8_t {
    None,    ///< Nobody is left to attach to.
    Root,    ///< The asking member becomes the root.
    Attach,  ///< To `target`.
  };

  Kind kind = Kind::None;
  MemberId target;
  /// Asked at the same time, in case the target is dead too.
  std::optional<MemberId> hedge;
  /// No link to the target is open yet.
  bool cold = false;

  bool operator==(const FailoverDecision&) const = default;
};

/// Chooses whom an orphan attaches to before any new plan arrives.
[[nodiscard]] FailoverDecision decide_failover(const FailoverQuery& query);

}  // namespace tvq::call
