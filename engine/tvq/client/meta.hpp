#pragma once

#include "tvq/storage/kv_store.hpp"

namespace tvq {

/// Small records that the page and the features keep for themselves. The client does not look inside.
class Meta {
 public:
  explicit Meta(KvStore& store) : store_(store) {}

  [[nodiscard]] std::optional<Bytes> get(std::string_view key) const;
  /// An empty value deletes the record.
  IoResult<> put(std::string_view key, ByteInput value);
  /// The keys that begin with the prefix, in order.
  [[nodiscard]] std::vector<std::string> keys(std::string_view prefix) const;

 private:
  KvStore& store_;
};

}  // namespace tvq
