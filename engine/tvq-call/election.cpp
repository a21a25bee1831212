/*
 * Decides who relays to whom in a call: small groups get a mesh, larger ones a tree of forwarders
 * with leaves, a successor to the root and backup parents. Members are first assessed and ranked,
 * then forwarders are chosen and placed from the root down, then the leaves, and backups come last
 * because they need the finished depths. The previous plan pulls the result towards itself at
 * several steps, so that small changes move few members. Candidates refer to each other by
 * pointers into one vector, which must not grow once the election is set up.
 */
#include "tvq-call/election.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "tvq-call/text.hpp"
#include "tvq/foundation/json.hpp"

namespace tvq::call {
namespace {

/// A capacity that moved by no more than this share (or by one slot) keeps its previous value.
constexpr double capacity_tolerance = 0.25;
/// Sorts new forwarders behind all sitting ones.
constexpr double newcomer_depth = 1e9;
// No depth exceeds this, so passing it to `pick_parent` switches the depth limit off.
constexpr std::int64_t any_depth = std::numeric_limits<std::int64_t>::max();

constexpr MemberMetrics fallback_metrics{
    .upload_kbps = 1000, .download_kbps = 5000, .battery = 0.5, .cpu_free = 0.5, .rtt_ms = 200};

template <class Value>
const Value* lookup(const MemberMap<Value>& map, const MemberId& id) {
  const auto found = map.find(id);
  return found == map.end() ? nullptr : &found->second;
}

/// One member's standing in an election.
struct Candidate {
  MemberId id;
  std::optional<Coordinates> coord;
  double weight = 1;
  double capacity = 0;
  double score = 0;
  // The capacity without its reserve, and at least 1.
  double usable_slots = 0;
  bool was_forwarder = false;

  bool forwards = false;
  bool placed = false;  ///< In the tree, and may take children.
  Candidate* parent = nullptr;
  std::uint32_t depth = 0;
  double used_slots = 0;
  // What backups may still claim. It can fall below 0, since it only ranks the candidates in
  // `best_backup` and bars none.
  double reserve_left = 0;

  // Negative once `new_parent` had to overfill a forwarder: 1 usable slot with 2 used gives -1.
  [[nodiscard]] double free_slots() const { return usable_slots - used_slots; }
};

using Candidates = std::vector<Candidate*>;

// Ids are unique here, so they settle equal scores and the order never depends on the sort
// algorithm.
bool rank_plan_candidate(const Candidate* a, const Candidate* b) {
  return a->score != b->score ? a->score > b->score : a->id < b->id;
}

double distance(const Candidate& a, const Candidate& b) {
  // With unknown coordinates the distance drops out, and the depth alone sets the cost in
  // `pick_parent`.
  if (!a.coord || !b.coord) return 0;
  const double dx = a.coord->x - b.coord->x;
  const double dy = a.coord->y - b.coord->y;
  return std::sqrt((dx * dx) + (dy * dy));
}

/// The election of a tree among at least one member.
class Election {
 public:
  // `sorted_ids` must be sorted, unique and not empty, since `find` searches by halves and
  // `choose_forwarders` takes the front. `input` must outlive the election, which keeps references
  // to it.
  Election(const PlanInput& input, const MemberList& sorted_ids) : input_(input), tuning_(input.tuning) {
    if (input.prev && input.prev->kind == PlanKind::Tree) prev_ = &*input.prev;
    // Reserved in full, because `ranked_` takes the address of each member as it is added and a
    // reallocation would leave those pointers dangling.
    members_.reserve(sorted_ids.size());
    const MemberSet sitting = prev_ ? MemberSet(prev_->forwarders.begin(), prev_->forwarders.end()) : MemberSet{};
    for (const MemberId& id : sorted_ids) {
      ranked_.push_back(&members_.emplace_back(assess(id, sitting.contains(id))));
    }
    std::ranges::sort(ranked_, rank_plan_candidate);
  }

  // The order of the steps matters: the root gives `new_parent` its first open forwarder, leaves
  // need all forwarders open, and backups need the depths and the successor.
  CallPlan run() {
    choose_forwarders();
    place_root();
    place_backbone();
    place_leaves();
    choose_successor();

    CallPlan plan{.kind = PlanKind::Tree, .root = root_->id, .overloaded = overloaded_};
    if (successor_) plan.successor = successor_->id;
    for (const Candidate& member : members_) {
      if (member.parent) plan.parent.emplace(member.id, member.parent->id);
      plan.depth.emplace(member.id, member.depth);
    }
    auto& capacities = plan.cap.emplace();
    for (const Candidate* forwarder : forwarders_) {
      plan.forwarders.push_back(forwarder->id);
      capacities.emplace(forwarder->id, forwarder->capacity);
    }
    assign_backups(plan);
    return plan;
  }

 private:
  [[nodiscard]] Candidate assess(const MemberId& id, bool was_forwarder) const {
    const MemberMetrics* reported = lookup(input_.metrics, id);
    const MemberMetrics& metrics = reported ? *reported : fallback_metrics;
    Candidate member{.id = id, .coord = metrics.coord, .was_forwarder = was_forwarder};
    if (const double* weight = lookup(input_.weights, id)) member.weight = *weight;
    // A heavy or excluded member gets capacity 0 and so a score of 0, but it stays in the ranking,
    // as it still has to be placed.
    if (member.weight <= 1 && !input_.exclude.contains(id)) {
      member.capacity = steadied(id, forwarder_capacity(metrics, tuning_));
    }
    if (member.capacity != 0) member.score = forwarder_score(metrics, tuning_);
    // A sitting forwarder's bonus: with a hysteresis of 0.2 a score of 100 counts as 120, which a
    // challenger must beat.
    if (was_forwarder) member.score *= tuning_.hysteresis + 1;
    // Absurd metrics must not break the ordering that the sorts rely on.
    if (std::isnan(member.score)) member.score = 0;
    // A capacity of 10 with a reserve of 0.2 gives 8 usable slots and 2 in reserve. The floor of 1
    // lets even a member of capacity 0 take a child if it has to be the only forwarder.
    member.usable_slots = std::fmax(1, member.capacity - std::ceil(member.capacity * tuning_.reserve_frac));
    member.reserve_left = std::fmax(1, member.capacity - member.usable_slots);
    return member;
  }

  // With 8 before, the tolerance is 2: 10 still counts as 8, while 11 is taken as it is. The value
  // kept is what goes into the plan, so a slow drift adds up against it until it shows. A capacity
  // of 0 takes effect at once.
  [[nodiscard]] double steadied(const MemberId& id, double capacity) const {
    const double* before = prev_ && prev_->cap && capacity > 0 ? lookup(*prev_->cap, id) : nullptr;
    return before && std::abs(capacity - *before) <= std::fmax(*before * capacity_tolerance, 1) ? *before : capacity;
  }

  Candidate* find(const MemberId& id) {
    const auto found = std::ranges::lower_bound(members_, id, {}, &Candidate::id);
    return found != members_.end() && found->id == id ? &*found : nullptr;
  }

  /// Strong members first, so that the tree stays shallow; weak ones only while slots are still missing.
  void choose_forwarders() {
    double total = 0;
    for (const Candidate& member : members_) total += member.weight;
    // The root takes no slot of a parent, hence one less than the total weight.
    const double needed = total - 1;
    // Capped by the need, so that in a small call a member that could serve everyone counts as
    // strong even below `min_fanout`.
    const double strong_slots = std::fmin(tuning_.min_fanout, needed);

    double slots = 0;
    for (const bool strong : {true, false}) {
      for (Candidate* member : ranked_) {
        // With a slack of 0.5 and 4 slots needed, the choice stops at 6. The total carries over
        // from the strong pass to the weak one.
        if (slots >= (tuning_.slack + 1) * needed || member->capacity <= 0) break;
        if ((member->usable_slots >= strong_slots) != strong) continue;
        member->forwards = true;
        forwarders_.push_back(member);
        slots += member->usable_slots;
      }
    }
    // The two passes appended strong members before weak ones; the root, the successor and the
    // backups rely on plain rank.
    std::ranges::sort(forwarders_, rank_plan_candidate);
    overloaded_ = needed > slots;
    if (forwarders_.empty()) {
      ranked_.front()->forwards = true;
      forwarders_.push_back(ranked_.front());
    }
  }

  void place_root() {
    Candidate* sitting = prev_ ? find(prev_->root) : nullptr;
    // A sitting root stays as long as it is still chosen to forward, even when others now outrank
    // it.
    root_ = sitting && sitting->forwards ? sitting : forwarders_.front();
    open_for_children(*root_);
  }

  /// Sitting forwarders keep their order of depth and, while it has room, their parent.
  void place_backbone() {
    Candidates backbone = forwarders_;
    std::erase(backbone, root_);
    std::ranges::stable_sort(backbone, {}, [this](const Candidate* forwarder) {
      // `was_forwarder` is only set from a previous tree, so `prev_` is not null here. Shallow
      // forwarders go first because `previous_parent` accepts only a parent that is already
      // placed.
      const std::uint32_t* depth = forwarder->was_forwarder ? lookup(prev_->depth, forwarder->id) : nullptr;
      return depth ? *depth : newcomer_depth;
    });

    // Two levels above the limit, so that the forwarder's own children still fit.
    const std::int64_t deepest_parent = std::int64_t{tuning_.max_depth} - 2;
    for (Candidate* forwarder : backbone) {
      Candidate* before = previous_parent(*forwarder, deepest_parent);
      attach(*forwarder, before && before->free_slots() > 0 ? *before : new_parent(*forwarder, deepest_parent));
      // Opened only after it is attached, so that it cannot be picked as its own parent.
      open_for_children(*forwarder);
    }
  }

  /// Those who can stay with their parent go first, so that a newcomer never displaces them.
  void place_leaves() {
    // One level deeper than for forwarders, as a leaf has no children to fit below it: with a
    // `max_depth` of 4, a leaf's parent may sit at depth 3, a forwarder's at 2.
    const std::int64_t deepest_parent = std::int64_t{tuning_.max_depth} - 1;
    Candidates movers;
    for (Candidate* leaf : ranked_) {
      if (leaf->forwards) continue;
      Candidate* before = previous_parent(*leaf, deepest_parent);
      if (before && before->free_slots() >= leaf->weight) {
        attach(*leaf, *before);
      } else {
        movers.push_back(leaf);
      }
    }
    for (Candidate* leaf : movers) attach(*leaf, new_parent(*leaf, deepest_parent));
  }

  void open_for_children(Candidate& forwarder) {
    forwarder.placed = true;
    placed_.push_back(&forwarder);
  }

  // Fixes the child's depth for good, so the parent must already have its own.
  static void attach(Candidate& child, Candidate& parent) {
    child.parent = &parent;
    child.depth = parent.depth + 1;
    parent.used_slots += child.weight;
  }

  // Null if the member had no parent, or if that parent has left, is not placed as a forwarder
  // now, or sits too deep.
  Candidate* previous_parent(const Candidate& child, std::int64_t deepest) {
    const MemberId* id = prev_ ? lookup(prev_->parent, child.id) : nullptr;
    Candidate* parent = id ? find(*id) : nullptr;
    return parent && parent->placed && parent->depth <= deepest ? parent : nullptr;
  }

  /// Gives up the depth limit before the slot limit.
  Candidate& new_parent(const Candidate& child, std::int64_t deepest) {
    if (Candidate* parent = pick_parent(child, deepest)) return *parent;
    if (Candidate* parent = pick_parent(child, any_depth)) return *parent;
    overloaded_ = true;
    return least_loaded_placed();
  }

  [[nodiscard]] Candidate* pick_parent(const Candidate& child, std::int64_t deepest) const {
    Candidate* best = nullptr;
    double best_cost = 0;
    for (Candidate* parent : placed_) {
      if (parent->free_slots() < child.weight || parent->depth > deepest) continue;
      // With a hop cost of 40, a parent at depth 0 and distance 100 costs 100, one at depth 1 and
      // distance 30 costs 70 and wins. Equal costs go to the one with more free slots, then to the
      // one placed first.
      const double cost = (parent->depth * tuning_.hop_cost_ms) + distance(child, *parent);
      if (!best || cost < best_cost || (cost == best_cost && parent->free_slots() > best->free_slots())) {
        best = parent;
        best_cost = cost;
      }
    }
    return best;
  }

  [[nodiscard]] Candidate& least_loaded_placed() const {
    return **std::ranges::max_element(placed_, {}, &Candidate::free_slots);
  }

  // Only a forwarder directly below the root qualifies. The sitting successor keeps the role, else
  // the best ranked takes it; without any, the plan names none.
  void choose_successor() {
    const auto under_root = [this](const Candidate* member) { return member->forwards && member->parent == root_; };
    Candidate* sitting = prev_ && prev_->successor ? find(*prev_->successor) : nullptr;
    if (sitting && under_root(sitting)) {
      successor_ = sitting;
    } else if (const auto best = std::ranges::find_if(forwarders_, under_root); best != forwarders_.end()) {
      successor_ = *best;
    }
  }

  /// From the top of the tree down, so that those with the most to lose get the first pick of the reserves.
  void assign_backups(CallPlan& plan) {
    Candidates members = ranked_;
    // The root has no parent, and `pick_backups` dereferences it.
    std::erase(members, root_);
    std::ranges::stable_sort(members, {}, &Candidate::depth);

    auto& further = plan.backups.emplace();
    for (const Candidate* member : members) {
      const Candidates picked = pick_backups(*member);
      if (picked.empty()) continue;
      plan.backup.emplace(member->id, picked.front()->id);
      // The first pick goes to `backup`, the others in order to `backups`: picks A, B, C give A
      // there and [B, C] here.
      for (std::size_t i = 1; i < picked.size(); ++i) further[member->id].push_back(picked[i]->id);
    }
  }

  Candidates pick_backups(const Candidate& member) {
    Candidates picked;
    const auto pick = [&picked](Candidate* backup) {
      picked.push_back(backup);
      backup->reserve_left -= 1;
    };
    // The successor sits at depth 1, so `best_backup` would refuse it against the root's depth 0.
    // This is therefore the only backup that a child of the root can get, and the successor itself
    // gets none.
    if (member.parent == root_ && successor_ && successor_ != &member) pick(successor_);
    while (picked.size() < tuning_.backups) {
      Candidate* best = best_backup(*member.parent, picked);
      if (!best) break;
      pick(best);
    }
    return picked;
  }

  /// No deeper than the parent, which also rules out the member's own subtree: failovers cannot close a cycle.
  [[nodiscard]] Candidate* best_backup(const Candidate& parent, const Candidates& picked) const {
    Candidate* best = nullptr;
    for (Candidate* forwarder : forwarders_) {
      if (forwarder == &parent || forwarder->depth > parent.depth) continue;
      const bool better =
          !best || std::pair{forwarder->reserve_left, forwarder->depth} > std::pair{best->reserve_left, best->depth};
      if (better && std::ranges::find(picked, forwarder) == picked.end()) best = forwarder;
    }
    return best;
  }

  const PlanInput& input_;
  const PlanTuning& tuning_;
  const CallPlan* prev_ = nullptr;  // only a tree is worth remembering

  std::vector<Candidate> members_;  // by id
  Candidates ranked_;
  Candidates forwarders_;  // by rank
  Candidates placed_;      // in order of placement
  Candidate* root_ = nullptr;
  Candidate* successor_ = nullptr;
  bool overloaded_ = false;
};

// In a mesh no one has a parent and all depths are 0; the smallest id is named root.
CallPlan mesh_plan(const MemberList& sorted_ids) {
  CallPlan plan;
  if (!sorted_ids.empty()) plan.root = sorted_ids.front();
  for (const MemberId& id : sorted_ids) plan.depth.emplace(id, 0);
  return plan;
}

}  // namespace

PlanInput decode_plan_input(const Json& params) {
  const MemberList excluded = texts_among(json::member(params, "exclude"));
  PlanInput input{
      .members = texts_among(json::member(params, "members")),
      .exclude = {excluded.begin(), excluded.end()},
      .prev = plan_from_json(json::member(params, "prev")),
      .tuning = decode_plan_config(json::member(params, "opts")),
  };
  if (const Json& metrics = json::member(params, "metrics"); metrics.is_object()) {
    for (const auto& [id, value] : metrics.items()) input.metrics.emplace(id, decode_member_caps(value));
  }
  if (const Json& weights = json::member(params, "weights"); weights.is_object()) {
    for (const auto& [id, value] : weights.items()) {
      // A weight that is not a number is skipped, so the member keeps the default of 1.
      if (const auto weight = json::as_f64(value)) input.weights.emplace(id, *weight);
    }
  }
  return input;
}

CallPlan build_call_plan(const PlanInput& input) {
  MemberList ids = input.members;
  std::ranges::sort(ids);
  ids.erase(std::ranges::unique(ids).begin(), ids.end());

  // With a `mesh_max` of 4, four members form a mesh and five a tree. An empty call also ends in
  // the mesh, so `Election` has at least one member.
  CallPlan plan = ids.size() <= input.tuning.mesh_max ? mesh_plan(ids) : Election(input, ids).run();
  // Counts on from a previous plan of either kind, although only a tree influences the election.
  plan.version = input.prev ? input.prev->version + 1 : 1;
  return plan;
}

}  // namespace tvq::call
