/*
 * Turns a call plan into JSON and back, and condenses it into a digest that members can compare.
 * Writing leaves out absent optional fields, and reading stops at the first required field that is
 * missing or malformed, so a half-filled plan does not get out. The digest is taken over a
 * separate text with its own fixed layout, not over the JSON that travels.
 */
#include "tvq-call/plan.hpp"

#include <cmath>

#include <fmt/format.h>

#include "tvq-call/text.hpp"
#include "tvq/foundation/crypto/hash.hpp"
#include "tvq/foundation/json.hpp"
#include "tvq/foundation/result.hpp"

namespace tvq::call {
namespace {

std::string_view kind_name(PlanKind kind) { return kind == PlanKind::Tree ? "tree" : "mesh"; }

/// Whole numbers are written without a fraction, as the page writes them.
Json number_to_json(double number) {
  // 3.0 becomes 3 while 2.5 stays as it is. Below 1e15 the cast is exact and in range; NaN and
  // infinity fail the first comparison and so do not reach it.
  const bool whole = std::abs(number) < 1e15 && number == std::trunc(number);
  return whole ? Json(static_cast<std::int64_t>(number)) : Json(number);
}

// One entry that `read` rejects fails the whole map. The reader's type may differ from `Value`,
// hence the cast.
template <class Value, class Read>
std::optional<MemberMap<Value>> read_map(const Json& object, Read read) {
  if (!object.is_object()) return std::nullopt;
  MemberMap<Value> map;
  for (const auto& [id, entry] : object.items()) {
    TVQ_TRY(value, read(entry));
    map.emplace_hint(map.end(), id, static_cast<Value>(std::move(value)));
  }
  return map;
}

/// [[key, value], ...] in key order.
template <class Value>
std::string pairs_text(const MemberMap<Value>& map) {
  Json pairs = Json::array();
  for (const auto& [id, value] : map) pairs.push_back(Json::array({id, value}));
  return json::dump(pairs);
}

}  // namespace

Json plan_to_json(const CallPlan& plan) {
  Json object{
      {"version", plan.version},       {"kind", kind_name(plan.kind)},  {"root", plan.root},
      {"parent", plan.parent},         {"backup", plan.backup},         {"depth", plan.depth},
      {"forwarders", plan.forwarders}, {"overloaded", plan.overloaded},
  };
  if (plan.successor) object["successor"] = *plan.successor;
  if (plan.backups) object["backups"] = *plan.backups;
  if (plan.cap) {
    // The empty object is stored before the loop, so a capacity map without entries is still
    // written and reads back as present.
    Json& capacities = object["cap"] = Json::object();
    for (const auto& [id, capacity] : *plan.cap) capacities[id] = number_to_json(capacity);
  }
  return object;
}

std::optional<CallPlan> plan_from_json(const Json& value) {
  CallPlan plan;
  TVQ_ASSIGN(plan.version, json::as_u64(json::member(value, "version")));
  TVQ_TRY(kind, json::as_text(json::member(value, "kind")));
  // Text other than "tree" reads as a mesh; a kind that is not text fails the plan.
  plan.kind = kind == kind_name(PlanKind::Tree) ? PlanKind::Tree : PlanKind::Mesh;
  TVQ_ASSIGN(plan.root, json::as_text(json::member(value, "root")));
  // A plain assignment, unlike its neighbours: a plan without a successor is valid.
  plan.successor = json::as_text(json::member(value, "successor"));
  TVQ_ASSIGN(plan.parent, read_map<MemberId>(json::member(value, "parent"), json::as_text));
  TVQ_ASSIGN(plan.backup, read_map<MemberId>(json::member(value, "backup"), json::as_text));
  TVQ_ASSIGN(plan.depth, read_map<std::uint32_t>(json::member(value, "depth"), json::as_u64));
  TVQ_ASSIGN(plan.forwarders, json_texts(json::member(value, "forwarders")));
  TVQ_ASSIGN(plan.overloaded, json::as_bool(json::member(value, "overloaded")));
  // Absent is fine for these two, but present and malformed fails the plan.
  if (value.contains("backups")) TVQ_ASSIGN(plan.backups, read_map<MemberList>(value["backups"], json_texts));
  if (value.contains("cap")) TVQ_ASSIGN(plan.cap, read_map<double>(value["cap"], json::as_f64));
  return plan;
}

std::string plan_hash(const CallPlan& plan) {
  // Members must build this text byte for byte alike, so field order and spacing are part of the
  // format. Ids pass through the JSON writer, whose quoting keeps them from running into the next
  // field. Absent backups hash like an empty map, and reordered forwarders change the hash.
  const std::string text =
      fmt::format(R"({{"v":{},"k":"{}","r":{},"s":{},"o":{},"f":{},"p":{},"b":{},"bs":{}}})", plan.version,
                  kind_name(plan.kind), json::dump(plan.root), plan.successor ? json::dump(*plan.successor) : "null",
                  plan.overloaded, json::dump(plan.forwarders), pairs_text(plan.parent), pairs_text(plan.backup),
                  plan.backups ? pairs_text(*plan.backups) : "[]");
  return crypto::sha256(text).hex();
}

}  // namespace tvq::call
