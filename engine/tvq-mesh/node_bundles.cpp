// How a node sends, takes in, offers and gives up bundles.
#include "tvq-mesh/node.hpp"
#include "tvq/foundation/result.hpp"

namespace tvq::mesh {
namespace {

constexpr std::uint16_t max_copies = 64;
constexpr std::uint8_t max_accepted_hop_limit = 32;
constexpr Micros max_clock_lead = 24h;

constexpr std::size_t max_seen = 65'536;
constexpr std::size_t seen_dropped_at_once = 8193;

/// Bundles fill half of a link's queue at most. The rest is for the frames that cannot wait.
bool has_room(const Backlog& backlog) {
  // With the limits of 1024 frames and 2 MiB, offering stops once 512 frames or 1 MiB are waiting.
  return backlog.frames < max_backlog.frames / 2 && backlog.bytes < max_backlog.bytes / 2;
}

bool is_timely(const MeshBundle& bundle, Instant now) {
  // A sender's clock may run up to a day ahead. The lifetime is checked as well, as a long one
  // would hold a place in the store and in seen_ beyond what the node allows.
  return now < bundle.expiry() && bundle.created() <= now + max_clock_lead &&
         from_seconds(bundle.lifetime_s) <= MeshNode::max_lifetime;
}

}  // namespace

std::optional<BundleId> MeshNode::send_bundle(const Destination& dest, const crypto::SigningKey& sender, ByteView data,
                                              Instant now, Micros lifetime) {
  const auto key = std::ranges::find(keys_, dest, &MeshKeyEntry::dest);
  if (key == keys_.end()) return std::nullopt;
  const Reach reach{.lifetime_s = static_cast<std::uint32_t>(to_seconds(std::min(lifetime, max_lifetime))),
                    .hop_limit = config_.hop_limit,
                    .copies = config_.copies};
  TVQ_TRY(bundle, MeshBundle::seal(*key, sender, data, now, reach, random_));

  const BundleId id = bundle.id;
  StoredBundle stored{.content = bundle.content_id(), .bundle = std::move(bundle), .own = true};
  // Noted as seen before it is offered, so that a copy which returns after the bundle has left the
  // store is not taken for a new one.
  note_seen(stored);
  store_and_offer(std::move(stored), nullptr);
  return id;
}

void MeshNode::on_bundle(MeshLink& link, ByteView encoded, Instant now) {
  auto bundle = MeshBundle::parse(encoded);
  if (!bundle || bundle->hops >= bundle->hop_limit || bundle->hop_limit > max_accepted_hop_limit) return;
  // The sender's claim is cut to our own budget: with the default of 8, a claim of 500 becomes 8.
  // A configured 0 still admits one copy, and a configured 100 is held to 64.
  bundle->copies = std::min({bundle->copies, std::max<std::uint16_t>(config_.copies, 1), max_copies});
  StoredBundle arrived{.content = bundle->content_id(), .bundle = std::move(*bundle)};
  ++counters_.rx_bundles;

  const bool held = store_.contains(arrived.content);
  // The peer evidently has this bundle, so it need not be offered back. Only stored bundles are
  // marked, as release is what clears the marks.
  if (held) link.exchanged.insert(arrived.content);
  if (held || seen_.contains(arrived.content) || !is_timely(arrived.bundle, now)) {
    ++counters_.duplicates;
    return;
  }
  // An ack may overtake its bundle, and on_ack then keeps it as pending. This is where such an ack
  // can stop the bundle from being stored.
  if (acks_.settles(arrived.bundle, now)) return;

  if (const auto key = key_by_tag_.find(arrived.bundle.tag); key != key_by_tag_.end()) {
    return receive(link, std::move(arrived), keys_[key->second], now);
  }
  note_seen(arrived);
  if (!config_.relay) return;
  ++counters_.carried;
  store_and_offer(std::move(arrived), &link);
}

void MeshNode::receive(MeshLink& link, StoredBundle arrived, const MeshKeyEntry& key, Instant now) {
  const MeshBundle& bundle = arrived.bundle;
  auto opened = bundle.open(key);
  // Nothing is noted when opening fails, so the same content is tried again if it comes from
  // elsewhere.
  if (!opened) return;
  note_seen(arrived);
  // A pairwise bundle that does not name the contact is either forged by them, or is our own, handed back after a
  // restart. To acknowledge that would make the carriers drop it undelivered.
  if (bundle.is_pairwise() && Destination{opened->sender} != key.dest) return;

  ++counters_.delivered;
  events_.emplace_back(event::Delivered{.id = bundle.id,
                                        .sender = opened->sender,
                                        .dest = key.dest,
                                        .key_class = bundle.key_class,
                                        .created = bundle.created(),
                                        .hops = bundle.hops,
                                        .data = std::move(opened->data)});
  if (bundle.is_pairwise()) {
    // The token comes from the key and the bundle's id. Carriers check it against the bundle's
    // commitment in on_ack before they let go of their copy.
    const frame::Ack ack{bundle.id, bundle_ack_token(key, bundle.id)};
    acks_.store_own(ack, now + max_lifetime);
    send_to_all(ack);
  } else {
    // Other members need a group bundle too, so it is kept and offered on. Marked as own, it
    // passes the relay test in offer_bundle even where relaying is off.
    arrived.own = true;
    store_and_offer(std::move(arrived), &link);
  }
}

void MeshNode::note_seen(const StoredBundle& stored) {
  if (seen_.size() >= max_seen) {
    // The loop drops 8192 entries and the line after it one more, which leaves at most 57,343 of
    // 65,536. Clearing many at once spares the next several thousand calls the work.
    for (std::size_t dropped = 1; dropped < seen_dropped_at_once; ++dropped) seen_.drop_earliest();
    seen_.expire(seen_.drop_earliest());
  }
  seen_.put(stored.content, stored.bundle.expiry());
}

/// Without a source the bundle is the user's own message, for which nothing is evicted.
void MeshNode::store_and_offer(StoredBundle stored, MeshLink* source) {
  const ContentId content = stored.content;
  const bool carried = !stored.own;
  const auto added = store_.add(std::move(stored));
  // Marked before evict runs, so that release also clears the mark if the new bundle is the one to
  // go.
  if (source != nullptr) source->exchanged.insert(content);

  // What we would not keep for a stranger, we do not pass on for them either.
  if (carried) evict();
  // The new bundle may itself have been the least valuable, and then `added` no longer points to
  // anything.
  if (!store_.contains(content)) return;
  for (auto& [id, link] : links_) {
    // A link without a summary is served by on_summary later. One with resume_at set will reach
    // this bundle when it resumes; offering it here would overwrite that position and skip the
    // bundles in between.
    if (link.summary_received && !link.resume_at) offer_from(link, added);
  }
  if (source != nullptr) evict();
}

void MeshNode::set_backlog(LinkId id, Backlog backlog) {
  const auto known = links_.find(id);
  if (known == links_.end()) return;
  MeshLink& link = known->second;
  link.backlog = backlog;
  if (link.resume_at) offer_from(link, store_.from(*link.resume_at));
}

void MeshNode::offer_from(MeshLink& link, BundleStore::Iterator first) {
  auto next = first;
  for (; next != store_.end() && has_room(link.backlog); ++next) offer_bundle(link, next->second);
  // A position is kept and not an iterator, because the bundle there may be released before the
  // link has room again.
  link.resume_at = next == store_.end() ? std::nullopt : std::optional{next->first};
}

void MeshNode::offer_bundle(MeshLink& link, StoredBundle& stored) {
  if (link.exchanged.contains(stored.content) || link.listed.contains(stored.content)) return;
  MeshBundle& bundle = stored.bundle;
  // A link that wants the tag gets the whole budget, and ours is not reduced, so other links can
  // still be served.
  std::uint16_t share = bundle.copies;
  if (!link.wanted.contains(bundle.tag)) {
    if ((!stored.own && !config_.relay) || bundle.hops + 1 >= bundle.hop_limit) return;
    if (bundle.is_pairwise()) {
      // The last copy waits for the recipient.
      share /= 2;
      if (share == 0) return;
      // The budget is split between the stored copy and the sent one. From 8 copies, successive
      // carriers get 4, 2 and 1, the last one stays here, and a fourth carrier gets nothing. From
      // 5, the carrier gets 2 and 3 stay.
      bundle.copies -= share;
    }
  }

  Bytes encoded = bundle.encode_next_hop(share);
  link.exchanged.insert(stored.content);
  // Counted at once, so that the loop in offer_from sees the room shrink before set_backlog brings
  // the next real figure.
  ++link.backlog.frames;
  link.backlog.bytes += encoded.size();
  ++counters_.tx_bundles;
  counters_.tx_bytes += encoded.size();
  outgoing_.push_back({link.id, frame::Bundle{std::move(encoded)}});
}

void MeshNode::evict() {
  while (store_.held_bytes() > config_.capacity) {
    release(store_.least_valuable());
    ++counters_.evicted;
  }
}

StoredBundle MeshNode::release(BundleStore::Iterator which) {
  // The hash is worked out once and used for every link's table as well as for the store.
  const std::size_t hash = store_.prefetch_take(which);
  for (const auto& [id, link] : links_) link.exchanged.prefetch(hash);
  // Marks go before the entry is taken, since its content id is read through the iterator. This
  // keeps each exchanged table within what the store holds.
  for (auto& [id, link] : links_) link.exchanged.erase(which->second.content, hash);
  return store_.take(which, hash);
}

}  // namespace tvq::mesh
