#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tvq-call/member_id.hpp"
#include "tvq/foundation/json_fwd.hpp"

namespace tvq::call {

enum class PlanKind : std::uint8_t { Mesh, Tree };

/// Who forwards media to whom: a full mesh in a small call, otherwise a tree of elected forwarders.
struct CallPlan {
  std::uint64_t version = 0;
  PlanKind kind = PlanKind::Mesh;
  MemberId root;
  /// Takes over when the root dies.
  std::optional<MemberId> successor;
  MemberMap<MemberId> parent;
  /// The first parent to fall back to.
  MemberMap<MemberId> backup;
  /// Further parents to fall back to, in order of preference.
  std::optional<MemberMap<MemberList>> backups;
  MemberMap<std::uint32_t> depth;
  /// The members that take children; strongest first in an elected plan.
  MemberList forwarders;
  /// The forwarders could not give everyone a slot.
  bool overloaded = false;
  /// Each forwarder's capacity, remembered so that the next election can ignore small changes.
  std::optional<MemberMap<double>> cap;

  bool operator==(const CallPlan&) const = default;
};

[[nodiscard]] Json plan_to_json(const CallPlan& plan);

/// Reads a plan whole or not at all.
[[nodiscard]] std::optional<CallPlan> plan_from_json(const Json& value);

/// The hex SHA-256 by which two members prove that they hold the same plan. Depths and capacities do not enter it.
[[nodiscard]] std::string plan_hash(const CallPlan& plan);

}  // namespace tvq::call
