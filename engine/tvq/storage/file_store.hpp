#pragma once

#include <future>
#include <memory>
#include <set>

#include "tvq/storage/kv_store.hpp"
#include "tvq/storage/store_files.hpp"

namespace tvq {

/// A store with one sealed file for each key. A sealed index of generations refuses stale files, and a counter file
/// outside the folder shows when the whole folder has been put back. docs/storage.md has the rules.
class FileStore final : public KvStore {
 public:
  /// Creates the folder if need be, and brings an older layout up to date.
  [[nodiscard]] static IoResult<std::unique_ptr<FileStore>> open(const std::filesystem::path& folder,
                                                                 crypto::KeyView key,
                                                                 const std::filesystem::path& counter_file);

  /// Flushes.
  ~FileStore() override;

  [[nodiscard]] std::optional<Bytes> get(std::string_view key) const override;
  IoResult<> put(std::string_view key, ByteInput value) override;
  void erase(std::string_view key) override;
  [[nodiscard]] std::vector<std::string> list_prefix(std::string_view prefix) const override;
  IoResult<> flush() override;
  Deadline flush_if_due(Instant now) override;
  void begin_batch() override { batching_ = true; }
  [[nodiscard]] bool rollback_detected() const override { return rollback_detected_; }

  /// The name, within the folder, of the file that holds a key's value.
  [[nodiscard]] std::string file_name(std::string_view key) const { return files_.file_name(key); }

 private:
  explicit FileStore(store::StoreFiles files) : files_(std::move(files)) {}

  void load_generations();
  [[nodiscard]] IoResult<> load_names();
  void admit(store::Record record, std::uint64_t index_counter);
  [[nodiscard]] IoResult<> convert_first_form(const std::string& name);
  void drop_tombstones_without_files(std::span<const std::string> value_files);
  void drop_settled_tombstones();

  [[nodiscard]] IoResult<> write(std::string_view key, ByteView value, platform::Survives survives);

  void start_flush(std::launch policy);
  IoResult<> finish_flush();
  [[nodiscard]] Micros flush_delay() const;

  const store::StoreFiles files_;
  store::Index index_;
  bool rollback_detected_ = false;
  bool batching_ = false;

  /// The index differs from the last one handed to a flush.
  bool dirty_ = false;
  /// Keys whose files the next flush has to make durable.
  std::set<std::string, std::less<>> unsynced_;
  Deadline flush_due_;
  /// Deleted keys whose files are gone, so that their tombstones can go once a flush has synced the folder.
  std::set<std::string, std::less<>> removed_;

  /// The flush under way, if any, and the keys that it has taken over.
  std::vector<std::string> syncing_;
  std::set<std::string, std::less<>> settling_;
  std::future<IoResult<>> flushing_;
};

}  // namespace tvq
