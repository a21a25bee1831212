#pragma once

#include <map>
#include <variant>

#include "tvq-mesh/flat_table.hpp"
#include "tvq/foundation/time.hpp"

namespace tvq::mesh {

/// A hash table whose entries also stand in the order of their expiry, so that dropping some needs no scan.
template <class Key, class Value = std::monostate>
class ExpiringTable {
 public:
  void put(const Key& key, Instant expiry, Value value = {}) {
    erase(key);
    const Place place{expiry, next_arrival_++};
    entries_.insert(key, Entry{place, std::move(value)});
    order_.emplace_hint(order_.end(), place, key);
  }

  void erase(const Key& key) {
    if (const auto entry = entries_.extract(key)) order_.erase(entry->place);
  }

  /// Drops every entry whose expiry is at most `now`.
  void expire(Instant now) {
    while (!order_.empty() && order_.begin()->first.first <= now) drop_earliest();
  }

  /// Returns its expiry. The table must not be empty.
  Instant drop_earliest() {
    const auto earliest = order_.extract(order_.begin());
    entries_.erase(earliest.mapped());
    return earliest.key().first;
  }

  [[nodiscard]] const Value* find(const Key& key) const {
    const Entry* const found = entries_.find(key);
    return found == nullptr ? nullptr : &found->value;
  }

  [[nodiscard]] bool contains(const Key& key) const { return entries_.contains(key); }
  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] bool empty() const { return entries_.empty(); }

  /// Calls `visit(key)`, the latest expiry first, until it returns false.
  void visit_latest_first(auto visit) const {
    for (auto entry = order_.rbegin(); entry != order_.rend() && visit(entry->second);) ++entry;
  }

 private:
  /// Ties go by arrival, so that an entry mostly belongs at the end, where it is put without a search.
  using Place = std::pair<Instant, std::uint64_t>;

  struct Entry {
    Place place;
    [[no_unique_address]] Value value;
  };

  FlatTable<Key, Entry> entries_;
  std::map<Place, Key> order_;
  std::uint64_t next_arrival_ = 0;
};

}  // namespace tvq::mesh
