#pragma once

#include <set>

#include "tvq/foundation/wire.hpp"
#include "tvq/storage/kv_store.hpp"

/// The shapes that the client's stored records share. A record that cannot be read is skipped, and stays.
namespace tvq::records {

/// The prefix, then the id in hex.
template <class Id>
[[nodiscard]] std::string key(std::string_view prefix, const Id& id) {
  return std::string{prefix} + id.hex();
}

/// The ids that have a record under the prefix.
template <class Id>
[[nodiscard]] std::set<Id> ids(const KvStore& store, std::string_view prefix) {
  std::set<Id> found;
  for (const std::string& name : store.list_prefix(prefix)) {
    if (const auto id = Id::from_hex(std::string_view{name}.substr(prefix.size()))) found.insert(found.end(), *id);
  }
  return found;
}

/// Calls `visit(id, value)` for each record under the prefix, in the order of the ids.
template <class Id, class Visit>
void scan(const KvStore& store, std::string_view prefix, Visit visit) {
  for (const Id& id : ids<Id>(store, prefix)) {
    if (const auto value = store.get(key(prefix, id))) visit(id, ByteView{*value});
  }
}

/// A `FixedBytes` or a `Secret`; nothing when the value has another length.
template <class T>
[[nodiscard]] std::optional<T> get_fixed(const KvStore& store, std::string_view name) {
  TVQ_TRY(value, store.get(name));
  auto fixed = T::from(value);
  crypto::wipe(value);
  return fixed;
}

/// A stored flag is false only when it is the single byte 0.
[[nodiscard]] inline std::optional<bool> get_flag(const KvStore& store, std::string_view name) {
  TVQ_TRY(value, store.get(name));
  return value != Bytes{0};
}

inline IoResult<> put_byte(KvStore& store, std::string_view name, std::uint8_t value) {
  return store.put(name, big_endian(value));
}

inline IoResult<> put_address(KvStore& store, std::string_view name, const SocketAddress& address) {
  return store.put(name, WireWriter{}.socket_address(address).view());
}

[[nodiscard]] inline std::optional<SocketAddress> read_address(ByteView value) {
  TVQ_TRY(address, WireReader{value}.socket_address());
  return address;
}

/// Ids that are marked by the mere presence of a record, held in memory so that asking costs no read.
template <class Id>
class Marks {
 public:
  Marks(KvStore& store, std::string_view prefix) : store_(store), prefix_(prefix), marked_(ids<Id>(store, prefix)) {}

  [[nodiscard]] bool contains(const Id& id) const { return marked_.contains(id); }
  [[nodiscard]] const std::set<Id>& all() const { return marked_; }

  /// A mark that cannot be stored still holds for this run.
  void set(const Id& id, bool on) {
    if (on) {
      marked_.insert(id);
      put_byte(store_, key(prefix_, id), 1);
    } else if (marked_.erase(id) > 0) {
      store_.erase(key(prefix_, id));
    }
  }

 private:
  KvStore& store_;
  std::string_view prefix_;
  std::set<Id> marked_;
};

}  // namespace tvq::records
