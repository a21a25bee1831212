/*
 * Files each skipped key in by_age_ under a rising age and notes that age in ages_ by header key
 * and number, so both maps must change together.
 */
#include "tvq-ratchet/skipped_keys.hpp"

namespace tvq {

void SkippedKeys::insert(const SkippedKey& key) {
  // A duplicate loses its old age first, or by_age_ would keep an entry that ages_ no longer
  // reaches.
  erase(key.header_key, key.number);
  ages_[key.header_key][key.number] = next_age_;
  by_age_.emplace_hint(by_age_.end(), next_age_++, key);
  if (size() > capacity) {
    // Copied, because erase destroys the entry while still using its header key.
    const SkippedKey oldest = by_age_.begin()->second;
    erase(oldest.header_key, oldest.number);
  }
}

void SkippedKeys::erase(const Secret<32>& header_key, std::uint32_t number) {
  const auto chain = ages_.find(header_key);
  if (chain == ages_.end()) return;
  if (const auto entry = chain->second.extract(number)) by_age_.erase(entry.mapped());
  // Otherwise header_keys would go on offering a key with no messages left.
  if (chain->second.empty()) ages_.erase(chain);
}

const Secret<32>* SkippedKeys::find(const Secret<32>& header_key, std::uint32_t number) const {
  const auto chain = ages_.find(header_key);
  if (chain == ages_.end()) return nullptr;
  const auto entry = chain->second.find(number);
  return entry == chain->second.end() ? nullptr : &by_age_.at(entry->second).seed;
}

std::vector<Secret<32>> SkippedKeys::header_keys() const {
  std::vector<Secret<32>> keys;
  for (const auto& [key, numbers] : ages_) keys.push_back(key);
  return keys;
}

}  // namespace tvq
