#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "tvq-call/member_id.hpp"

namespace tvq::call {

/// How long senders wait before they use a key that changed with no change of members.
inline constexpr std::uint64_t rekey_send_lag_ms = 8000;
inline constexpr std::size_t ban_max = 1024;
inline constexpr std::uint64_t evict_hold_ms = 1500;

/// The changes that the host is about to sign into a new roster.
struct CommitInput {
  MemberList leaves;
  /// Members evicted for silence: crashed or cut off, not adversaries.
  MemberSet silent;
  std::uint64_t joins = 0;
  /// The deferred rekey is due now.
  bool force_rekey = false;
  /// A deferred rekey is owed.
  bool rekey_pending = false;
  /// The current plan is a tree.
  bool tree = false;
};

enum class PlanChange : std::uint8_t { Keep, Patch, Rebuild };

/// "keep", "patch" or "rebuild".
[[nodiscard]] std::string_view to_string(PlanChange change);

/// What a commit must do about the group key and the plan.
struct CommitKind {
  bool silent_only = false;    ///< Everyone who leaves was evicted for silence.
  bool removal_rekey = false;  ///< Seal a fresh secret to every remaining member now.
  bool rekey = false;          ///< The epoch changes.
  bool deferred_only = false;  ///< The commit carries the owed rekey and nothing else.
  bool defer_rekey = false;    ///< Owe a removal rekey.
  PlanChange plan = PlanChange::Rebuild;
  std::optional<std::uint64_t> send_lag_ms;

  bool operator==(const CommitKind&) const = default;
};

/// A removal rekey goes to every member, and in a mass failure one for each victim would saturate the forwarders.
/// So silent members are rekeyed out later, in one commit, and always before anybody joins.
[[nodiscard]] CommitKind commit_kind(const CommitInput& input);

/// Ban lists hold the most recently banned id last, and at most `ban_max` ids.
void ban_list_add(MemberList& list, const MemberId& id);
void ban_list_remove(MemberList& list, const MemberId& id);
[[nodiscard]] MemberList ban_list_keep_last(MemberList ids);

/// Evictions held back so that a burst of failures makes one commit.
struct EvictHold {
  std::optional<std::uint64_t> since_ms;
  MemberList pending;
};

struct HoldUntil {
  std::uint64_t time_ms = 0;
  bool operator==(const HoldUntil&) const = default;
};

struct CommitEvictions {
  MemberList ids;
  bool operator==(const CommitEvictions&) const = default;
};

using EvictDecision = std::variant<HoldUntil, CommitEvictions>;

/// Adds `id`, if given, to the batch, and releases the batch once nobody else is suspected or it has waited enough.
[[nodiscard]] EvictDecision evict_or_hold(EvictHold& hold, const std::optional<MemberId>& id, std::uint64_t now_ms,
                                          std::uint64_t suspects_left);

}  // namespace tvq::call
