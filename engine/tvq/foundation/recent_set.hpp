#pragma once

#include <deque>
#include <set>

namespace tvq {

/// The keys entered last. When it is full, the oldest makes room.
template <class Key>
class RecentSet {
 public:
  explicit RecentSet(std::size_t capacity) : capacity_(capacity) {}

  [[nodiscard]] bool contains(const Key& key) const { return keys_.contains(key); }

  /// False when the key was there.
  bool insert(const Key& key) {
    if (!keys_.insert(key).second) return false;
    order_.push_back(key);
    if (order_.size() > capacity_) {
      keys_.erase(order_.front());
      order_.pop_front();
    }
    return true;
  }

 private:
  std::size_t capacity_;
  std::set<Key> keys_;
  std::deque<Key> order_;
};

}  // namespace tvq
