#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "tvq/foundation/json_fwd.hpp"

namespace tvq::call {

enum class NatKind : std::uint8_t { Open, Cone, Symmetric };

/// Network coordinates: the distance between two members estimates their delay in milliseconds.
struct Coordinates {
  double x = 0;
  double y = 0;
};

/// What a member reports about itself. The defaults describe a member that cannot forward.
struct MemberMetrics {
  std::optional<Coordinates> coord;
  double upload_kbps = 0;
  double download_kbps = 0;
  bool charging = false;
  double battery = 0;   ///< Charge, 0 to 1.
  double cpu_free = 0;  ///< Idle share, 0 to 1.
  NatKind nat = NatKind::Symmetric;
  double rtt_ms = 0;
  bool desktop = false;
  bool metered = false;
  bool relay_off = false;  ///< The user refuses to forward.
};

/// The knobs of an election. The defaults suit a meeting.
struct PlanTuning {
  double per_child_kbps = 2800;  ///< Uplink that one child costs.
  double fanout_cap = 16;        ///< Most children of one forwarder.
  double upload_share = 0.8;     ///< Share of the uplink that forwarding may use.
  double upward_kbps = 2300;     ///< Uplink kept for the member's own media.
  std::uint64_t mesh_max = 6;    ///< Largest call that still gets a mesh.
  double hysteresis = 0.25;      ///< Score bonus of a sitting forwarder.
  double reserve_frac = 0.2;     ///< Share of a forwarder's capacity kept free for failover.
  double slack = 0.15;           ///< Share of spare slots sought when choosing forwarders.
  double hop_cost_ms = 60;       ///< Delay charged for one level of the tree.
  double min_fanout = 4;         ///< Usable slots that make a forwarder strong.
  std::uint32_t max_depth = 3;   ///< Deepest level that a member should sit at.
  std::uint64_t backups = 2;     ///< Backup parents sought for each member.
};

/// Anything but "open" and "cone" is taken for the worst case.
[[nodiscard]] NatKind parse_nat_kind(std::string_view name);

/// Both readers keep the default of whatever is missing or of the wrong type.
[[nodiscard]] MemberMetrics decode_member_caps(const Json& value);
[[nodiscard]] PlanTuning decode_plan_config(const Json& value);

/// How many children a member may take; 0 makes it a leaf.
[[nodiscard]] double forwarder_capacity(const MemberMetrics& member, const PlanTuning& tuning);

/// How good a forwarder a member would be; higher is better.
[[nodiscard]] double forwarder_score(const MemberMetrics& member, const PlanTuning& tuning);

}  // namespace tvq::call
