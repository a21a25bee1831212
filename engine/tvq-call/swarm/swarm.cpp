/*
 * Decides which neighbour to ask for each segment layer, what to serve to others, and what to play
 * when. Announcements fill in the neighbours' holdings, `schedule_wants` turns those into requests
 * noted in `pending_`, and `accept_segment` verifies what comes back and moves it to `store_`.
 * `play_due` then plays from the store and advances `next_`, which is also where the pull window
 * begins and what old state is pruned against. Times given to these methods must all be on the
 * swarm clock, since they are compared with publish times and with the neighbours' busy times.
 */
#include "tvq-call/swarm/swarm.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

namespace tvq::call {
namespace {

constexpr SegmentSeq pull_window = 4;
/// Played segments stay this long, for neighbours whose clocks run behind ours.
constexpr SegmentSeq kept_segments = 8;
constexpr Millis want_timeout{1000};
constexpr std::uint8_t bad_limit = 2;

constexpr double jitter_ms = 40;
/// The seed's uplink starts every segment on its way, so it is the holder of last resort.
constexpr Millis seed_penalty{600};
constexpr double assumed_pull_kbps = 4000;

constexpr double usable_download_share = 0.8;
/// What the seed pays to push all four layers to one relay.
constexpr double push_kbps = 2190 * 1.1;

constexpr std::uint32_t min_neighbours = 8;
constexpr std::uint32_t max_neighbours = 24;

double upload_share(const SwarmConfig& config) { return config.desktop ? 0.8 : 0.6; }

// One kbps is one bit per millisecond, so 250,000 bytes at 4000 kbps take 500 ms.
double transfer_ms(std::size_t bytes, double kbps) { return static_cast<double>(bytes) * 8 / kbps; }

Millis whole_ms(double ms) { return Millis{static_cast<Millis::rep>(ms)}; }

}  // namespace

double SwarmConfig::relay_kbps() const { return relays() ? upload_share(*this) * upload_kbps : 0; }

std::uint32_t SwarmConfig::neighbours_wanted() const {
  // For an audience of 1000, `bit_width(999)` is 10, which gives 12 neighbours; up to 64 the lower
  // bound of 8 decides. Raising the audience to 2 keeps the subtraction from wrapping at 0.
  const auto ceil_log2 = static_cast<std::uint32_t>(std::bit_width(std::max<std::uint64_t>(audience, 2) - 1));
  return std::clamp(ceil_log2 + 2, min_neighbours, max_neighbours);
}

Swarm::Swarm(SwarmConfig config, SwarmKeyRing keys, SegmentSeq first)
    : config_(config), keys_(std::move(keys)), tiers_(usable_download_share * config.down_kbps), next_(first) {}

Tier Swarm::set_max_tier(Tier requested) {
  tiers_.set_max_tier(requested);
  return tier();
}

void Swarm::add_neighbour(PeerIndex index, NeighbourTraits traits) {
  // Adding a known neighbour changes nothing, not even its traits. Holdings start at `next_`,
  // because segments already played will not be pulled.
  if (!is_neighbour(index)) neighbours_.push_back({.index = index, .traits = traits, .holdings = Holdings(next_)});
}

void Swarm::drop_neighbour(PeerIndex index) {
  std::erase_if(neighbours_, [index](const Neighbour& neighbour) { return neighbour.index == index; });
}

bool Swarm::is_neighbour(PeerIndex index) const {
  return std::ranges::find(neighbours_, index, &Neighbour::index) != neighbours_.end();
}

Neighbour* Swarm::find(PeerIndex index) {
  const auto found = std::ranges::find(neighbours_, index, &Neighbour::index);
  return found == neighbours_.end() ? nullptr : &*found;
}

void Swarm::on_have(PeerIndex from, SegmentSeq seq, LayerMask layers, Millis busy_until) {
  Neighbour* neighbour = find(from);
  if (!neighbour) return;
  for (Layer layer = 0; layer < layer_count; ++layer) {
    if (has_layer(layers, layer)) neighbour->holdings.mark({seq, layer});
  }
  neighbour->busy_until = busy_until;
}

void Swarm::on_refuse(PeerIndex from, SegmentId id, Millis busy_until) {
  if (Neighbour* neighbour = find(from)) neighbour->busy_until = busy_until;
  // Only the peer that was asked last can clear the request. A late refusal from an earlier holder
  // must not cancel one now under way elsewhere. Once cleared, the layer can be asked for again at
  // the next `schedule_wants`, without waiting for the timeout.
  if (const auto asked = pending_.find(id); asked != pending_.end() && asked->second.from == from) {
    pending_.erase(asked);
  }
}

std::expected<const Segment*, RefuseReason> Swarm::serve_want(Millis now, SegmentId id) {
  if (!config_.relays()) {
    ++counters_.refused_metered;
    return std::unexpected(RefuseReason::Metered);
  }
  const auto held = store_.find(id);
  if (held == store_.end()) return std::unexpected(RefuseReason::NotHeld);
  if (upload_backlog(now) > choke_limit) {
    ++counters_.choked;
    return std::unexpected(RefuseReason::Busy);
  }

  const std::size_t bytes = held->second.sealed.size();
  // The transfer is added behind whatever is still under way, so successive wants push the backlog
  // up until `choke_limit` turns them away. The returned pointer is into `store_` and lasts only
  // while the segment is kept.
  upload_busy_until_ =
      now + upload_backlog(now) + whole_ms(std::ceil(transfer_ms(bytes, std::max(config_.relay_kbps(), 1.0))));
  ++counters_.served;
  counters_.served_bytes += bytes;
  return &held->second;
}

Millis Swarm::upload_backlog(Millis now) const { return std::max(upload_busy_until_ - now, Millis::zero()); }

void Swarm::set_queued_bytes(Millis now, std::size_t bytes) {
  const double kbps = config_.relay_kbps();
  // Replaces the estimate that `serve_want` built up with one drawn from the real queue, so errors
  // in it do not pile up.
  if (kbps > 0) upload_busy_until_ = now + whole_ms(transfer_ms(bytes, std::max(kbps, 1.0)));
}

bool Swarm::accept_segment(PeerIndex from, Segment segment) {
  Neighbour* sender = find(from);
  const SegmentId id = segment.header.id;
  // The layer is tested first, as it later indexes the holdings' masks. A sender that is no longer
  // a neighbour may still deliver; it just has no record to update.
  if (id.layer >= layer_count || !keys_.verify(segment)) {
    ++counters_.rejected;
    // Dropping the neighbour leaves `sender` dangling, so it must not be used after this.
    if (sender && ++sender->bad >= bad_limit) drop_neighbour(from);
    return false;
  }
  ++counters_.verified;
  pending_.erase(id);
  if (sender) sender->holdings.mark(id);
  store_segment(std::move(segment));
  return true;
}

void Swarm::store_segment(Segment segment) {
  const SegmentId id = segment.header.id;
  store_.insert_or_assign(id, std::move(segment));
}

void Swarm::prune_behind_newest() {
  constexpr SegmentSeq not_yet_played = play_delay / segment_length;
  // Measured from the newest segment held, not from `next_`, so the allowance also covers segments
  // that are not yet due.
  if (!store_.empty()) drop_segments_behind(store_.rbegin()->first.seq, not_yet_played + kept_segments);
}

void Swarm::drop_segments_behind(SegmentSeq seq, SegmentSeq kept) {
  // The guard prevents wrapping below zero. With `seq` 20 and `kept` 8, segments from 12 on stay.
  if (seq > kept) store_.erase(store_.begin(), store_.lower_bound({seq - kept, 0}));
}

LayerMask Swarm::held_layers(SegmentSeq seq) const {
  LayerMask layers = 0;
  for (auto held = store_.lower_bound({seq, 0}); held != store_.end() && held->first.seq == seq; ++held) {
    layers |= layer_bit(held->first.layer);
  }
  return layers;
}

// A member that does not relay announces nothing, though it may hold layers; playback therefore
// asks `held_layers` instead.
LayerMask Swarm::have_mask(SegmentSeq seq) const { return config_.relays() ? held_layers(seq) : 0; }

std::vector<Swarm::Request> Swarm::schedule_wants(Millis now, Mulberry32& draws) {
  std::erase_if(pending_, [now](const auto& entry) { return now - entry.second.asked_at >= want_timeout; });

  std::vector<Request> requests;
  for (SegmentSeq seq = next_; seq < next_ + pull_window; ++seq) {
    // The tier is fixed when a segment is first looked at, and `play_next` judges it by the same
    // value. A tier change in between thus affects later segments only and does not count as a
    // miss.
    const LayerMask wanted = pull_layers(tier_memory_.try_emplace(seq, tier()).first->second, config_.relays());
    for (Layer layer = 0; layer < layer_count; ++layer) {
      const SegmentId id{seq, layer};
      if (!has_layer(wanted, layer) || store_.contains(id) || pending_.contains(id)) continue;
      Neighbour* holder = pick_holder(now, id, draws);
      // Nothing is noted as pending, so the layer is tried again on the next call.
      if (!holder) continue;
      // Our own estimate spreads the requests until the holder reports its real backlog.
      holder->busy_until =
          std::max(now, holder->busy_until) + whole_ms(transfer_ms(layer_bytes(layer), assumed_pull_kbps));
      pending_.emplace(id, Pending{now, holder->index});
      requests.push_back({id, holder->index});
    }
  }
  return requests;
}

Neighbour* Swarm::pick_holder(Millis now, SegmentId id, Mulberry32& draws) {
  Neighbour* best = nullptr;
  double best_score = 0;
  for (Neighbour& neighbour : neighbours_) {
    const NeighbourTraits& traits = neighbour.traits;
    const Millis queue = std::max(neighbour.busy_until - now, Millis::zero());
    if (!(traits.relays || traits.seed) || !neighbour.holdings.holds(id) || queue > choke_limit) continue;
    const Millis delay = traits.rtt + queue + (traits.seed ? seed_penalty : Millis::zero());
    // The lowest score wins. An idle relay at 100 ms scores about 100 and an idle seed at 20 ms
    // about 620, so the relay is asked. The random part keeps members with similar views from all
    // choosing the same holder.
    const double score = (jitter_ms * draws.next()) + static_cast<double>(delay.count());
    if (!best || score < best_score) {
      best = &neighbour;
      best_score = score;
    }
  }
  return best;
}

std::vector<Swarm::Playback> Swarm::play_due(Millis now) {
  std::vector<Playback> due;
  // A late call plays every segment that has fallen due, one entry each, so the sequence has no
  // gaps even when nothing was held.
  while (now >= publish_time(next_) + play_delay) {
    due.push_back(play_next());
    ++next_;
    pending_.erase(pending_.begin(), pending_.lower_bound({next_, 0}));
    tier_memory_.erase(tier_memory_.begin(), tier_memory_.lower_bound(next_));
    drop_segments_behind(next_, kept_segments);
  }
  return due;
}

Swarm::Playback Swarm::play_next() {
  const Tier aimed = tier_memory_.try_emplace(next_, tier()).first->second;
  const auto layer = played_tier(held_layers(next_), aimed);
  const bool fallback = layer && *layer < aimed;
  if (layer) {
    ++counters_.played.at(*layer);
  } else {
    ++counters_.stalls;
  }
  if (fallback) ++counters_.fallback;
  // An empty `layer` never equals `aimed`, so a stall is reported as late just as a fallback is.
  tiers_.report(/*on_time=*/layer == aimed, usable_download_share * config_.down_kbps);
  return {next_, layer, fallback};
}

// Nothing comes back once the segment is pruned, so it must be opened while it is among the kept
// ones.
std::optional<Bytes> Swarm::played_segment(SegmentId id) const {
  const auto held = store_.find(id);
  return held == store_.end() ? std::nullopt : keys_.open_segment(id, held->second.sealed);
}

std::vector<PeerIndex> Swarm::push_targets() const {
  std::vector<std::pair<Millis, PeerIndex>> relays;
  for (const Neighbour& neighbour : neighbours_) {
    if (neighbour.traits.relays && !neighbour.traits.seed) relays.emplace_back(neighbour.traits.rtt, neighbour.index);
  }
  std::ranges::sort(relays);

  // A desktop with 10,000 kbps up may use 8000, which at 2409 per relay pays for three. One relay
  // is pushed to even when the uplink cannot afford it, and the sort above makes the nearest ones
  // win.
  const auto affordable = static_cast<std::size_t>(config_.upload_kbps * upload_share(config_) / push_kbps);
  relays.resize(std::min(relays.size(), std::max<std::size_t>(affordable, 1)));
  std::vector<PeerIndex> targets;
  targets.reserve(relays.size());
  for (const auto& [rtt, index] : relays) targets.push_back(index);
  return targets;
}

std::size_t Swarm::stored_bytes() const {
  std::size_t bytes = 0;
  for (const auto& [id, segment] : store_) bytes += segment.sealed.size();
  return bytes;
}

}  // namespace tvq::call
