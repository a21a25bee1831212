/*
 * Weighs a node's uplink against the children it feeds, and from that grants slots, counts spare
 * places, lists silent children and picks redirect targets. Results are computed afresh from the
 * fields and the children map, so a granted slot uses up capacity only once the caller has added
 * the child. room_for tries room for video first and turns to audio_room only for a peer that is
 * failing over. spare adds the node's own places to those of its fresh children, and
 * redirect_targets ranks fresh children by the same counts.
 */
#include "tvq-call/edge/capacity.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "tvq-call/mulberry32.hpp"

namespace tvq::call {
namespace {

// The stream's simulcast ladder, and what a child costs with its packet overhead.
constexpr double top_layer_kbps = 1500;
constexpr double lowest_layer_kbps = 150;
constexpr double audio_kbps = 32;
// That makes 1592 kbps for a full child; a low one comes to 212 and an audio one to 42.
constexpr double full_kbps = top_layer_kbps + audio_kbps + 60;
constexpr double low_kbps = lowest_layer_kbps + audio_kbps + 30;
constexpr double audio_slot_kbps = audio_kbps + 10;

constexpr double ordinary_share = 0.75;
constexpr double super_share = 0.85;
constexpr double audio_share = 0.9;
constexpr std::size_t max_children_ordinary = 16;
constexpr std::size_t max_children_super = 40;
constexpr std::ptrdiff_t audio_slots = 12;

constexpr Millis fresh_window{1500};
constexpr Millis child_dead_after{3500};

constexpr std::size_t redirect_pool = 6;
constexpr std::size_t redirect_picks = 3;
constexpr std::uint32_t redirect_salt = 0x51ED;

double cost_kbps(const EdgeChild& child) {
  switch (child.slot) {
    case SlotKind::Full:
      // A full child that also needs the lowest layer costs 1742 kbps, since both layers are sent
      // to it.
      return child.lo ? full_kbps + lowest_layer_kbps : full_kbps;
    case SlotKind::Low:
      return low_kbps;
    case SlotKind::Audio:
      return audio_slot_kbps;
  }
  std::unreachable();
}

bool is_fresh(const EdgeChild& child, Millis now) { return now - child.seen < fresh_window; }

// A Fisher-Yates shuffle. Draws must be at least 0 and below 1, or the index would leave the part
// still to be shuffled.
void shuffle(PeerNames& names, Mulberry32 draws) {
  for (std::size_t left = names.size(); left > 1; --left) {
    std::swap(names[left - 1], names[static_cast<std::size_t>(draws.next() * static_cast<double>(left))]);
  }
}

}  // namespace

double EdgeCapacity::budget() const {
  // An explicit share overrides both defaults. An ordinary node with 10000 kbps gets 7500, enough
  // for four full children at 6368 but not for a fifth.
  return metered ? 0 : upload_kbps * upload_share.value_or(super_relay ? super_share : ordinary_share);
}

double EdgeCapacity::load_kbps() const {
  double load = 0;
  for (const auto& [name, child] : children) load += cost_kbps(child);
  return load;
}

std::size_t EdgeCapacity::max_children() const { return super_relay ? max_children_super : max_children_ordinary; }

std::optional<SlotKind> EdgeCapacity::room(bool wants_low) const {
  if (children.size() >= max_children()) return std::nullopt;
  const double free_kbps = budget() - load_kbps();
  // A joiner that wants full video but finds less than 1592 kbps free still gets the low slot if
  // 212 are left.
  if (!wants_low && free_kbps >= full_kbps) return SlotKind::Full;
  if (free_kbps >= low_kbps) return SlotKind::Low;
  return std::nullopt;
}

bool EdgeCapacity::audio_room() const {
  const auto taken =
      std::ranges::count_if(children, [](const auto& entry) { return entry.second.slot == SlotKind::Audio; });
  // Audio is measured against 0.9 of the uplink, above the default video shares, so orphans can
  // fit after the video budget is used up. The limit on the number of children is not applied
  // here, only the one on audio slots.
  return !metered && taken < audio_slots && (upload_kbps * audio_share) - load_kbps() >= audio_slot_kbps;
}

std::optional<SlotKind> EdgeCapacity::room_for(bool wants_low, bool failing_over) const {
  if (const auto slot = room(wants_low)) return slot;
  if (failing_over && audio_room()) return SlotKind::Audio;
  return std::nullopt;
}

std::uint32_t EdgeCapacity::spare(Millis now) const {
  const double by_uplink = std::floor((budget() - load_kbps()) / full_kbps);
  const double by_count = static_cast<double>(max_children()) - static_cast<double>(children.size());
  // Audio children can push the load past the budget and make the difference negative. Clamping at
  // 0 comes before the cast, because converting a negative double to an unsigned type is
  // undefined.
  auto total = static_cast<std::uint32_t>(std::fmax(0, std::fmin(by_uplink, by_count)));
  for (const auto& [name, child] : children) {
    if (is_fresh(child, now)) total += child.spare;
  }
  return std::min(total, max_spare);
}

PeerNames EdgeCapacity::dead_children(Millis now) const {
  PeerNames dead;
  for (const auto& [name, child] : children) {
    // A child silent for between 1500 and 3500 ms is neither fresh nor dead: it keeps its slot and
    // its load, but its spare places no longer count and nobody is redirected to it.
    if (now - child.seen > child_dead_after) dead.push_back(name);
  }
  return dead;
}

PeerNames EdgeCapacity::redirect_targets(Millis now, const PeerNames& extra) const {
  PeerNames targets;
  for (const auto& [name, child] : children) {
    if (child.spare > 0 && is_fresh(child, now)) targets.push_back(name);
  }
  std::ranges::stable_sort(targets, std::greater{}, [this](const PeerName& name) { return children.at(name).spare; });
  // The cut to six must follow the sort, so that the shuffle picks three at random from among the
  // roomiest.
  targets.resize(std::min(targets.size(), redirect_pool));
  // Spare counts are a second old: a crowd sent to the single best child would overrun it.
  shuffle(targets, Mulberry32(static_cast<std::uint32_t>(now.count()) ^ redirect_salt));
  targets.resize(std::min(targets.size(), redirect_picks));
  // These come after the cut, so the list can exceed three names, and `extra` is not checked for
  // repeats.
  targets.insert(targets.end(), extra.begin(), extra.end());
  return targets;
}

}  // namespace tvq::call
