#pragma once

#include <bit>
#include <cstdlib>
#include <new>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <sys/mman.h>

namespace tvq::mesh {

/// Gives arrays of some megabytes whole pages of 2 MiB where the kernel has them, so that lookups spread over a large
/// table rarely miss the TLB as well as the cache. Smaller arrays come from the heap as usual.
template <class T>
struct LargePageAllocator {
  using value_type = T;
  static constexpr std::size_t page = std::size_t{2} << 20;

  LargePageAllocator() = default;
  template <class U>
  explicit(false) LargePageAllocator(const LargePageAllocator<U>& /*other*/) {}

  [[nodiscard]] T* allocate(std::size_t count) {
    const std::size_t bytes = count * sizeof(T);
    if (bytes < page) return std::allocator<T>{}.allocate(count);
    const std::size_t rounded = (bytes + page - 1) / page * page;
    void* const memory = std::aligned_alloc(page, rounded);
    if (memory == nullptr) throw std::bad_alloc{};
    // Only advice: without large pages the array works the same.
    ::madvise(memory, rounded, MADV_HUGEPAGE);
    return static_cast<T*>(memory);
  }
  void deallocate(T* memory, std::size_t count) {
    if (count * sizeof(T) < page) return std::allocator<T>{}.deallocate(memory, count);
    std::free(memory);  // NOLINT(cppcoreguidelines-no-malloc): it came from aligned_alloc.
  }
  friend bool operator==(const LargePageAllocator& /*one*/, const LargePageAllocator& /*other*/) { return true; }
};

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

  /// A key's hash, which the calls below can take rather than hash the key again. Tables of one `Hash` agree on it.
  [[nodiscard]] static std::size_t hash_of(const Key& key) { return Hash{}(key); }
  /// Starts loading the slot where a lookup of this hash begins, so that the wait for memory overlaps other work.
  void prefetch(std::size_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & mask()]);
  }

  [[nodiscard]] Value* find(const Key& key) { return find(key, hash_of(key)); }
  [[nodiscard]] Value* find(const Key& key, std::size_t hash) {
    const auto at = position(key, hash);
    return at ? &slots_[*at]->value : nullptr;
  }
  [[nodiscard]] const Value* find(const Key& key) const { return const_cast<FlatTable*>(this)->find(key); }
  [[nodiscard]] bool contains(const Key& key) const { return position(key).has_value(); }

  /// The value under the key, made from `make()` when there is none.
  template <class Make>
  Value& find_or_make(const Key& key, Make make) {
    const std::size_t hash = hash_of(key);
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

  std::optional<Value> extract(const Key& key) { return extract(key, hash_of(key)); }
  std::optional<Value> extract(const Key& key, std::size_t hash) {
    const auto at = position(key, hash);
    if (!at) return std::nullopt;
    std::optional<Value> value{std::move(slots_[*at]->value)};
    remove_at(*at);
    return value;
  }
  bool erase(const Key& key) { return extract(key).has_value(); }
  bool erase(const Key& key, std::size_t hash) { return extract(key, hash).has_value(); }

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
  using Slots = std::vector<Slot, LargePageAllocator<Slot>>;

  static constexpr std::size_t min_slots = 16;

  [[nodiscard]] std::size_t mask() const { return slots_.size() - 1; }
  [[nodiscard]] std::size_t next(std::size_t at) const { return (at + 1) & mask(); }

  [[nodiscard]] std::optional<std::size_t> position(const Key& key) const {
    return slots_.empty() ? std::nullopt : position(key, hash_of(key));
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
    Slots old = std::exchange(slots_, Slots(std::max(min_slots, slots_.size() * 2)));
    for (Slot& slot : old) {
      if (!slot) continue;
      std::size_t at = slot->hash & mask();
      while (slots_[at]) at = next(at);
      slots_[at] = std::move(slot);
    }
  }

  Slots slots_;
  std::size_t size_ = 0;
};

}  // namespace tvq::mesh
