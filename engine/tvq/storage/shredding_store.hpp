#pragma once

#include <memory>

#include "tvq/foundation/random.hpp"
#include "tvq/storage/kv_store.hpp"

namespace tvq {

/// Deleting a file does not destroy it. So each logged message ("log/...") is sealed under a key of its own, kept in
/// another record ("mk/..."), and deleting the message deletes that key: a copy of either alone is worthless.
/// Every other key passes straight through.
class ShreddingStore final : public KvStore {
 public:
  ShreddingStore(std::unique_ptr<KvStore> inner, RandomSource& random) : inner_(std::move(inner)), random_(random) {}

  [[nodiscard]] std::optional<Bytes> get(std::string_view key) const override;
  IoResult<> put(std::string_view key, ByteInput value) override;
  void erase(std::string_view key) override;

  [[nodiscard]] std::vector<std::string> list_prefix(std::string_view prefix) const override {
    return inner_->list_prefix(prefix);
  }
  IoResult<> flush() override { return inner_->flush(); }
  Deadline flush_if_due(Instant now) override { return inner_->flush_if_due(now); }
  void begin_batch() override { inner_->begin_batch(); }
  [[nodiscard]] bool rollback_detected() const override { return inner_->rollback_detected(); }

 private:
  [[nodiscard]] std::vector<Secret<32>> read_keys(std::string_view key_name) const;
  [[nodiscard]] std::vector<Secret<32>> keys_to_keep(std::string_view key, std::string_view key_name) const;

  std::unique_ptr<KvStore> inner_;
  RandomSource& random_;
};

}  // namespace tvq
