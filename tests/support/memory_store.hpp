#pragma once

#include <functional>
#include <map>
#include <memory>

#include "tvq/storage/kv_store.hpp"

namespace tvq::test {

/// A store in memory. Copies share their contents, so a test keeps one and hands another to the code under test,
/// again after each restart.
class MemoryStore : public KvStore {
 public:
  using Entries = std::map<std::string, Bytes, std::less<>>;
  using KeyFilter = std::function<bool(std::string_view key)>;

  [[nodiscard]] std::unique_ptr<KvStore> share() const { return std::make_unique<MemoryStore>(*this); }

  [[nodiscard]] Entries& entries() const { return state_->entries; }

  /// From now on, each `put` for which `fails` is true finds the disk full.
  void fail_writes_if(KeyFilter fails) { state_->fails = std::move(fails); }

  /// The same for keys with this prefix; by default, for all.
  void fail_writes(std::string prefix = {}) {
    fail_writes_if([prefix = std::move(prefix)](std::string_view key) { return key.starts_with(prefix); });
  }

  /// The same once `successes` more writes have gone through.
  void fail_writes_after(int successes) {
    fail_writes_if([successes](std::string_view) mutable { return successes-- <= 0; });
  }

  void allow_writes() { fail_writes_if({}); }
  void set_rollback_detected(bool detected) { state_->rollback_detected = detected; }

  [[nodiscard]] std::optional<Bytes> get(std::string_view key) const override {
    const auto found = entries().find(key);
    return found == entries().end() ? std::nullopt : std::optional{found->second};
  }

  IoResult<> put(std::string_view key, ByteInput value) override {
    if (state_->fails && state_->fails(key)) return io_failure(std::errc::no_space_on_device);
    entries().insert_or_assign(std::string{key}, to_bytes(value));
    return {};
  }

  void erase(std::string_view key) override { entries().erase(std::string{key}); }

  [[nodiscard]] std::vector<std::string> list_prefix(std::string_view prefix) const override {
    std::vector<std::string> keys;
    for (auto at = entries().lower_bound(prefix); at != entries().end() && at->first.starts_with(prefix); ++at) {
      keys.push_back(at->first);
    }
    return keys;
  }

  IoResult<> flush() override { return {}; }
  Deadline flush_if_due(Instant) override { return std::nullopt; }
  void begin_batch() override {}
  [[nodiscard]] bool rollback_detected() const override { return state_->rollback_detected; }

 private:
  struct State {
    Entries entries;
    KeyFilter fails;
    bool rollback_detected = false;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tvq::test
