#pragma once

#include <map>
#include <optional>
#include <set>
#include <utility>

#include "tvq/foundation/time.hpp"

namespace tvq {

/// Keeps keys in the order of a rank that may change, so that the least or greatest is at hand without a scan.
/// Equal ranks are ordered by key.
template <class Key, class Rank>
class OrderedIndex {
 public:
  /// Enters the key, or moves it. Without a rank it is taken out.
  void set(const Key& key, const std::optional<Rank>& rank) {
    if (!rank) return erase(key);
    const auto [known, added] = ranks_.try_emplace(key, *rank);
    if (added) {
      order_.emplace(*rank, key);
    } else if (known->second != *rank) {
      auto entry = order_.extract({known->second, key});
      entry.value().first = known->second = *rank;
      order_.insert(std::move(entry));
    }
  }

  void erase(const Key& key) {
    if (const auto known = ranks_.extract(key)) order_.erase({known.mapped(), known.key()});
  }

  [[nodiscard]] std::optional<Rank> least() const {
    if (order_.empty()) return std::nullopt;
    return order_.begin()->first;
  }

  /// Takes out the first key, provided that its rank is at most `limit`.
  [[nodiscard]] std::optional<Key> pop_due(const Rank& limit) {
    if (order_.empty() || limit < order_.begin()->first) return std::nullopt;
    Key key = order_.begin()->second;
    erase(key);
    return key;
  }

  /// Every (rank, key), least first.
  [[nodiscard]] const std::set<std::pair<Rank, Key>>& entries() const { return order_; }
  [[nodiscard]] std::size_t size() const { return order_.size(); }
  [[nodiscard]] bool empty() const { return order_.empty(); }

 private:
  std::map<Key, Rank> ranks_;
  std::set<std::pair<Rank, Key>> order_;
};

/// One timer for each key: `least()` is the next deadline, `pop_due(now)` a key whose time has come.
template <class Key>
using DeadlineQueue = OrderedIndex<Key, Instant>;

}  // namespace tvq
