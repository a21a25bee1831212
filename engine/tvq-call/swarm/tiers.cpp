/*
 * Decides which tier a viewer pulls, which layers that means fetching and which held layer plays.
 * A controller starts at SD or lower, and each report moves it by at most one tier, between 0 and
 * a cap that never exceeds what the line carries.
 */
#include "tvq-call/swarm/tiers.hpp"

#include <algorithm>

namespace tvq::call {
namespace {

constexpr std::uint32_t up_after = 6;
/// Headroom over a tier's rate that counts as clean, and that is needed to climb to it.
constexpr double clean_headroom = 1.2;
constexpr double climb_headroom = 1.5;

Tier highest_tier_within(double kbps) {
  Tier tier = top_tier;
  while (tier > 0 && kbps < tier_kbps.at(tier)) --tier;
  return tier;
}

}  // namespace

LayerMask pull_layers(Tier tier, bool relays) {
  const LayerMask own = layer_bit(audio_layer) | layer_bit(tier);
  return relays && tier > sd_tier ? own | layer_bit(sd_tier) : own;
}

std::optional<Layer> played_tier(LayerMask held, Tier tier) {
  if (!has_layer(held, audio_layer)) return std::nullopt;
  // The walk down ends at layer 0 at the latest, because audio was just found to be held. With
  // audio and layer 1 held, tier 3 plays layer 1.
  Layer layer = tier;
  while (!has_layer(held, layer)) --layer;
  return layer;
}

TierControl::TierControl(double usable_kbps)
    : line_tier_(highest_tier_within(usable_kbps)), max_tier_(line_tier_), tier_(std::min(line_tier_, sd_tier)) {}

void TierControl::set_max_tier(Tier requested) {
  max_tier_ = std::min(requested, line_tier_);
  tier_ = std::min(tier_, max_tier_);
}

void TierControl::report(bool on_time, double kbps) {
  const double needed = tier_kbps.at(tier_);
  if (!on_time || kbps < clean_headroom * needed) {
    clean_ = 0;
    // At tier 2, which needs 540, a punctual segment at 600 only ends the clean run, being below
    // 648; one at 500, or any late one, also costs a tier.
    if (tier_ > 0 && (!on_time || kbps < needed)) --tier_;
  } else if (++clean_ >= up_after && tier_ < max_tier_ && kbps >= climb_headroom * tier_kbps.at(tier_ + 1)) {
    // The test against max_tier_ comes before the lookup of tier_ + 1, which would throw at the
    // top tier. From tier 1 the climb takes six clean reports and a rate of 810.
    ++tier_;
    clean_ = 0;
  }
}

}  // namespace tvq::call
