/*
 * Steps a store up one layout at a time and records each step only after its changes, so a call
 * after a failed write resumes at that step.
 */
#include "tvq/storage/kv_store.hpp"

#include "tvq/foundation/result.hpp"

namespace tvq::store {
namespace {

constexpr std::string_view layout_key = "schema";
constexpr std::uint32_t current_layout = 2;

IoResult<> rename_prefix(KvStore& store, std::string_view from, std::string_view to) {
  for (const std::string& key : store.list_prefix(from)) {
    const auto value = store.get(key);
    if (!value) continue;
    // Copied before it is erased: a failed write leaves the value under its old key, and a repeat
    // overwrites the copy.
    TVQ_CHECK(store.put(std::string{to} + key.substr(from.size()), *value));
    store.erase(key);
  }
  return {};
}

}  // namespace

IoResult<> migrate(KvStore& store) {
  const auto stored = store.get(layout_key);
  // A missing or wrong-sized number counts as 0: that store records 1, renames, then records 2.
  std::uint32_t layout = stored && stored->size() == sizeof(layout) ? load_big_endian<std::uint32_t>(*stored) : 0;
  while (layout < current_layout) {
    if (layout == 1) TVQ_CHECK(rename_prefix(store, "out/", "outbox/"));
    TVQ_CHECK(store.put(layout_key, big_endian(++layout)));
  }
  return {};
}

}  // namespace tvq::store
