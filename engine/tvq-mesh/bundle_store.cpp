/*
 * Keeps bundles in a map by position, with indexes by content id, bundle id, worth and expiry that
 * hold iterators into that map. `add` enters a bundle in all of them and `take` removes it again;
 * the listing under its content id says where worth and expiry stand, which spares a search. A
 * stored bundle must keep its ids, commitment, priority, times and body size, since the index keys
 * and the byte count derive from them.
 */
#include "tvq-mesh/bundle_store.hpp"

namespace tvq::mesh {
namespace {

/// What a bundle is charged beside its body.
constexpr std::size_t overhead = 64;

}  // namespace

BundleStore::Iterator BundleStore::add(StoredBundle stored) {
  // New bundles mostly belong at the end of each index, where the hint saves the search.
  const auto added = bundles_.emplace_hint(bundles_.end(), next_position_++, std::move(stored));
  const auto& [content, bundle, own] = added->second;
  // Compared from left to right, with false before true: of two bundles with priority 1, the
  // carried one ranks below the own one, however old either is. The position keeps the keys
  // unique.
  const Worth worth{bundle.priority, own, bundle.created_ms, added->first};
  by_content_.insert(content, Listing{.worth = by_worth_.emplace_hint(by_worth_.end(), worth, added),
                                      .expiry = by_expiry_.emplace_hint(by_expiry_.end(), bundle.expiry(), added)});
  add_namesake(bundle, added);
  held_bytes_ += bundle.body.size() + overhead;
  return added;
}

std::size_t BundleStore::prefetch_take(Iterator which) const {
  const StoredBundle& stored = which->second;
  const std::size_t hash = by_content_.hash_of(stored.content);
  by_content_.prefetch(hash);
  // Freeing the body reads the allocator's header beside it.
  __builtin_prefetch(stored.bundle.body.data());
  return hash;
}

StoredBundle BundleStore::take(Iterator which, std::size_t content_hash) {
  // Comes first because it reads the bundle through `which` and compares iterators, and the
  // extraction below ends that iterator's place in the map.
  remove_namesake(which->second.bundle, which);
  StoredBundle stored = std::move(bundles_.extract(which).mapped());
  const Listing listing = *by_content_.extract(stored.content, content_hash);
  by_worth_.erase(listing.worth);
  by_expiry_.erase(listing.expiry);
  held_bytes_ -= stored.bundle.body.size() + overhead;
  return stored;
}

BundleStore::Iterator BundleStore::find(const BundleId& id, const AckCommitment& commitment) {
  const Namesakes* const namesakes = by_id_.find(id);
  if (namesakes == nullptr) return end();
  if (namesakes->commitment == commitment) return namesakes->bundle;
  if (!namesakes->more) return end();
  const auto found = namesakes->more->find(commitment);
  return found == namesakes->more->end() ? end() : found->second;
}

void BundleStore::add_namesake(const MeshBundle& bundle, Iterator added) {
  bool first = false;
  Namesakes& namesakes = by_id_.find_or_make(bundle.id, [&] {
    first = true;
    return Namesakes{.commitment = bundle.ack_commitment, .bundle = added, .more = nullptr};
  });
  if (first) return;
  if (!namesakes.more) namesakes.more = std::make_unique<std::multimap<AckCommitment, Iterator>>();
  namesakes.more->emplace(bundle.ack_commitment, added);
}

// The bundle must still be listed. When the one in the table itself leaves, the first of `more`
// moves up into its place, so an id in the table stands for at least one bundle. That may leave
// `more` allocated but empty, hence the check for both.
void BundleStore::remove_namesake(const MeshBundle& bundle, Iterator which) {
  Namesakes* const namesakes = by_id_.find(bundle.id);
  if (namesakes->bundle != which) {
    auto [first, last] = namesakes->more->equal_range(bundle.ack_commitment);
    namesakes->more->erase(std::ranges::find(first, last, which, [](const auto& entry) { return entry.second; }));
    return;
  }
  if (!namesakes->more || namesakes->more->empty()) {
    by_id_.erase(bundle.id);
    return;
  }
  auto next = namesakes->more->extract(namesakes->more->begin());
  namesakes->commitment = next.key();
  namesakes->bundle = next.mapped();
}

BundleStore::Iterator BundleStore::first_expired(Instant now) {
  // An expiry equal to `now` counts as expired.
  return by_expiry_.empty() || by_expiry_.begin()->first > now ? end() : by_expiry_.begin()->second;
}

BundleStore::Iterator BundleStore::least_valuable() { return by_worth_.empty() ? end() : by_worth_.begin()->second; }

}  // namespace tvq::mesh
