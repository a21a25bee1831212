/*
 * Keeps records in the shared store under "meta/", apart from records with other prefixes, and
 * hides that prefix from callers.
 */
#include "tvq/client/meta.hpp"

namespace tvq {
namespace {

constexpr std::string_view meta_prefix = "meta/";

std::string store_key(std::string_view key) { return std::string{meta_prefix}.append(key); }

}  // namespace

std::optional<Bytes> Meta::get(std::string_view key) const { return store_.get(store_key(key)); }

IoResult<> Meta::put(std::string_view key, ByteInput value) {
  if (!value.empty()) return store_.put(store_key(key), value);
  store_.erase(store_key(key));
  return {};
}

std::vector<std::string> Meta::keys(std::string_view prefix) const {
  std::vector<std::string> found = store_.list_prefix(store_key(prefix));
  // Takes off the five characters of the prefix, so that a key found here can go straight back
  // into get.
  for (std::string& key : found) key.erase(0, meta_prefix.size());
  return found;
}

}  // namespace tvq
