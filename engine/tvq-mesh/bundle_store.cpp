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
  by_content_.insert(content, Listing{.worth = by_worth_.emplace_hint(by_worth_.end(), worth, added),
                                      .expiry = by_expiry_.emplace_hint(by_expiry_.end(), bundle.expiry(), added),
                                      .namesake = by_id_[bundle.id].emplace(bundle.ack_commitment, added)});
  held_bytes_ += bundle.body.size() + overhead;
  return added;
}

StoredBundle BundleStore::take(Iterator which) {
  StoredBundle stored = std::move(bundles_.extract(which).mapped());
  const Listing listing = *by_content_.extract(stored.content);
  by_worth_.erase(listing.worth);
  by_expiry_.erase(listing.expiry);
  Namesakes* const namesakes = by_id_.find(stored.bundle.id);
  namesakes->erase(listing.namesake);
  if (namesakes->empty()) by_id_.erase(stored.bundle.id);
  held_bytes_ -= stored.bundle.body.size() + overhead;
  return stored;
}

BundleStore::Iterator BundleStore::find(const BundleId& id, const AckCommitment& commitment) {
  Namesakes* const namesakes = by_id_.find(id);
  if (namesakes == nullptr) return end();
  const auto found = namesakes->find(commitment);
  return found == namesakes->end() ? end() : found->second;
}

BundleStore::Iterator BundleStore::first_expired(Instant now) {
  return by_expiry_.empty() || by_expiry_.begin()->first > now ? end() : by_expiry_.begin()->second;
}

BundleStore::Iterator BundleStore::least_valuable() { return by_worth_.empty() ? end() : by_worth_.begin()->second; }

}  // namespace tvq::mesh
