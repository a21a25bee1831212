#pragma once

#include <bit>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace tvq::mesh {

/// A hash table that keeps its entries in one array, so that a lookup in a large table costs one cache miss rather
/// than the three of a table of nodes. Pointers to values last until the next insertion or erasure.
///
/// Linear probing, and erasure by shifting back the entries after, which leaves no tombstones behind. The hash must
/// be keyed where peers choose the keys, as `std::hash` of our ids is.
template <class Key, class Value = std::monostate, class Hash = std::hash<Key>>
class FlatTable {
 public:
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }

  [[nodiscard]] Value* find(const Key& key) {
    const auto at = position(key);
    return at ? &slots_[*at]->value : nullptr;
  }
  [[nodiscard]] const Value* find(const Key& key) const { return const_cast<FlatTable*>(this)->find(key); }
  [[nodiscard]] bool contains(const Key& key) const { return position(key).has_value(); }

  /// The value under the key, made from `make()` when there is none.
  template <class Make>
  Value& find_or_make(const Key& key, Make make) {
    const std::size_t hash = Hash{}(key);
    if (const auto at = position(key, hash)) return slots_[*at]->value;
    if ((size_ + 1) * 4 > slots_.size() * 3) grow();
    std::size_t at = hash & mask();
    while (slots_[at]) at = next(at);
    slots_[at].emplace(Entry{hash, key, make()});
    ++size_;
    return slots_[at]->value;
  }
  Value& operator[](const Key& key) {
    return find_or_make(key, [] { return Value{}; });
  }
  /// False when it was there already.
  bool insert(const Key& key, Value value = {}) {
    bool made = false;
    find_or_make(key, [&] {
      made = true;
      return std::move(value);
    });
    return made;
  }

  std::optional<Value> extract(const Key& key) {
    const auto at = position(key);
    if (!at) return std::nullopt;
    std::optional<Value> value{std::move(slots_[*at]->value)};
    remove_at(*at);
    return value;
  }
  bool erase(const Key& key) { return extract(key).has_value(); }

  void clear() {
    slots_.clear();
    size_ = 0;
  }

 private:
  struct Entry {
    /// Kept, because the keyed hash costs more than the rest of a lookup.
    std::size_t hash;
    Key key;
    Value value;
  };
  using Slot = std::optional<Entry>;

  static constexpr std::size_t min_slots = 16;

  [[nodiscard]] std::size_t mask() const { return slots_.size() - 1; }
  [[nodiscard]] std::size_t next(std::size_t at) const { return (at + 1) & mask(); }

  [[nodiscard]] std::optional<std::size_t> position(const Key& key) const {
    return slots_.empty() ? std::nullopt : position(key, Hash{}(key));
  }
  [[nodiscard]] std::optional<std::size_t> position(const Key& key, std::size_t hash) const {
    if (slots_.empty()) return std::nullopt;
    for (std::size_t at = hash & mask(); slots_[at]; at = next(at)) {
      if (slots_[at]->hash == hash && slots_[at]->key == key) return at;
    }
    return std::nullopt;
  }

  void remove_at(std::size_t hole) {
    slots_[hole].reset();
    // An entry after the hole moves into it unless its home lies between the hole and itself.
    for (std::size_t at = next(hole); slots_[at]; at = next(at)) {
      const std::size_t wanted = slots_[at]->hash & mask();
      const bool stays = hole <= at ? (hole < wanted && wanted <= at) : (hole < wanted || wanted <= at);
      if (stays) continue;
      slots_[hole] = std::move(slots_[at]);
      slots_[at].reset();
      hole = at;
    }
    --size_;
  }

  void grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::max(min_slots, slots_.size() * 2)));
    for (Slot& slot : old) {
      if (!slot) continue;
      std::size_t at = slot->hash & mask();
      while (slots_[at]) at = next(at);
      slots_[at] = std::move(slot);
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace tvq::mesh
