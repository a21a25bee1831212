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
  const Worth worth{bundle.priority, own, bundle.created_ms, added->first};
  by_content_.emplace(content, Listing{.worth = by_worth_.emplace_hint(by_worth_.end(), worth, added),
                                       .expiry = by_expiry_.emplace_hint(by_expiry_.end(), bundle.expiry(), added),
                                       .namesake = by_id_[bundle.id].emplace(bundle.ack_commitment, added)});
  held_bytes_ += bundle.body.size() + overhead;
  return added;
}

StoredBundle BundleStore::take(Iterator which) {
  StoredBundle stored = std::move(bundles_.extract(which).mapped());
  const Listing listing = by_content_.extract(stored.content).mapped();
  by_worth_.erase(listing.worth);
  by_expiry_.erase(listing.expiry);
  const auto namesakes = by_id_.find(stored.bundle.id);
  namesakes->second.erase(listing.namesake);
  if (namesakes->second.empty()) by_id_.erase(namesakes);
  held_bytes_ -= stored.bundle.body.size() + overhead;
  return stored;
}

BundleStore::Iterator BundleStore::find(const BundleId& id, const AckCommitment& commitment) {
  const auto namesakes = by_id_.find(id);
  if (namesakes == by_id_.end()) return end();
  const auto found = namesakes->second.find(commitment);
  return found == namesakes->second.end() ? end() : found->second;
}

BundleStore::Iterator BundleStore::first_expired(Instant now) {
  return by_expiry_.empty() || by_expiry_.begin()->first > now ? end() : by_expiry_.begin()->second;
}

BundleStore::Iterator BundleStore::least_valuable() { return by_worth_.empty() ? end() : by_worth_.begin()->second; }

}  // namespace tvq::mesh
