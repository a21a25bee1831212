/*
 * Turns the JSON that members report and the election's settings into plain structs, then rates
 * members as forwarders from them. Capacity comes first: it applies the hard exclusions and the
 * uplink and processor limits. The score starts from that capacity and scales it by connection,
 * power, load and delay, so a member without capacity also scores zero.
 */
#include "tvq-call/metrics.hpp"

#include <algorithm>
#include <cmath>

#include "tvq-call/text.hpp"
#include "tvq/foundation/json.hpp"
#include "tvq/foundation/result.hpp"

namespace tvq::call {
namespace {

constexpr double min_battery = 0.25;
constexpr double min_cpu_free = 0.25;
/// The round trip at which a forwarder's score is halved.
constexpr double half_score_rtt_ms = 150;

// The target's present value is the fallback, so it must hold its default before the call.
void read_number(const Json& object, std::string_view key, double& target) {
  target = json::as_f64(json::member(object, key)).value_or(target);
}

// Clamps before the cast, because narrowing would wrap: 4294967296 read into a 32-bit field gives
// 4294967295 instead of 0.
template <std::unsigned_integral Count>
void read_number(const Json& object, std::string_view key, Count& target) {
  if (const auto number = json::as_f64(json::member(object, key))) {
    target = static_cast<Count>(std::min<std::uint64_t>(saturate_u64(*number), std::numeric_limits<Count>::max()));
  }
}

std::optional<Coordinates> read_coordinates(const Json& value) {
  const auto items = json::elements(value);
  // Checked before indexing; elements after the second are ignored.
  if (items.size() < 2) return std::nullopt;
  TVQ_TRY(x, json::as_f64(items[0]));
  TVQ_TRY(y, json::as_f64(items[1]));
  return Coordinates{x, y};
}

// Hard exclusions, whatever the uplink. Charging excuses a low battery but not a busy processor,
// and exactly 0.25 passes both limits.
bool may_forward(const MemberMetrics& member) {
  return !member.metered && !member.relay_off && member.nat != NatKind::Symmetric &&
         (member.charging || member.battery >= min_battery) && member.cpu_free >= min_cpu_free;
}

}  // namespace

NatKind parse_nat_kind(std::string_view name) {
  if (name == "open") return NatKind::Open;
  return name == "cone" ? NatKind::Cone : NatKind::Symmetric;
}

MemberMetrics decode_member_caps(const Json& value) {
  MemberMetrics member{
      .coord = read_coordinates(json::member(value, "coord")),
      .charging = json_flag(value, "charging"),
      .nat = parse_nat_kind(json::as_text(json::member(value, "nat")).value_or("")),
      .desktop = json_flag(value, "desktop"),
      .metered = json_flag(value, "metered"),
      .relay_off = json_flag(value, "relayOff"),
  };
  read_number(value, "uploadKbps", member.upload_kbps);
  read_number(value, "downloadKbps", member.download_kbps);
  read_number(value, "battery", member.battery);
  read_number(value, "cpuFree", member.cpu_free);
  read_number(value, "rttMs", member.rtt_ms);
  return member;
}

PlanTuning decode_plan_config(const Json& value) {
  PlanTuning tuning;
  read_number(value, "perChildKbps", tuning.per_child_kbps);
  read_number(value, "fanoutCap", tuning.fanout_cap);
  read_number(value, "uploadShare", tuning.upload_share);
  read_number(value, "upwardKbps", tuning.upward_kbps);
  read_number(value, "meshMax", tuning.mesh_max);
  read_number(value, "hysteresis", tuning.hysteresis);
  read_number(value, "reserveFrac", tuning.reserve_frac);
  read_number(value, "slack", tuning.slack);
  read_number(value, "hopCostMs", tuning.hop_cost_ms);
  read_number(value, "minFanout", tuning.min_fanout);
  read_number(value, "maxDepth", tuning.max_depth);
  read_number(value, "backups", tuning.backups);
  return tuning;
}

double forwarder_capacity(const MemberMetrics& member, const PlanTuning& tuning) {
  if (!may_forward(member)) return 0;
  // With the default tuning, an uplink of 20000 leaves 20000 * 0.8 - 2300 = 13700, enough for 4
  // children at 2800 each.
  const double budget = (member.upload_kbps * tuning.upload_share) - tuning.upward_kbps;
  const double by_budget = std::floor(budget / tuning.per_child_kbps);
  // Two thirds of the processor idle already earns the full cap; an idle share of 0.25 gives
  // floor(0.375 * 16) = 6. The floor of one child leaves the uplink to decide alone whether the
  // result is zero.
  const double by_cpu = std::fmax(1, std::floor(std::fmin(member.cpu_free * 1.5, 1) * tuning.fanout_cap));
  // The budget is negative when the uplink does not cover the member's own media, hence the lower
  // bound of zero.
  return std::fmax(0, std::fmin(by_budget, std::fmin(tuning.fanout_cap, by_cpu)));
}

double forwarder_score(const MemberMetrics& member, const PlanTuning& tuning) {
  double score = forwarder_capacity(member, tuning);
  if (score == 0) return 0;
  if (member.nat != NatKind::Open) score *= 0.8;
  // On battery the factor runs from 0.4 when empty to 1 when full, where it equals that of a
  // charging member.
  if (!member.charging) score *= 0.4 + (0.6 * member.battery);
  score *= 0.5 + (0.5 * member.cpu_free);
  score *= 1 / (1 + (member.rtt_ms / half_score_rtt_ms));
  // Applied last, this can lift the score above the capacity. Capacity 4 behind a cone NAT, half
  // charged and unplugged, half idle, at 150 ms: 4 * 0.8 * 0.7 * 0.75 * 0.5 = 0.84, or 1.26 for a
  // desktop.
  if (member.desktop) score *= 1.5;
  return score;
}

}  // namespace tvq::call
