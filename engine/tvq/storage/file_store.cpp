#include "tvq/storage/file_store.hpp"

#include <atomic>
#include <thread>

#include "tvq/foundation/result.hpp"
#include "tvq/foundation/text.hpp"

namespace tvq {
namespace {

using store::IndexEntry;
using store::Record;

constexpr std::size_t max_key_size = UINT16_MAX;

/// Without its key record a logged message is lost, so these do not wait for a flush to become durable.
constexpr std::string_view key_record_prefix = "mk/";

// The index is written whole, so the wait grows with it: flushing takes the same share of time in a store of any size.
constexpr Micros min_flush_delay = 1s;
constexpr Micros flush_delay_per_key = 500us;
constexpr Micros max_flush_delay = 60s;

constexpr std::size_t max_readers = 8;
constexpr std::size_t min_files_per_reader = 256;

/// The key and generation in each of the named value files; nothing for those that cannot be read.
std::vector<std::optional<Record>> survey(const store::StoreFiles& files, std::span<const std::string> names) {
  std::vector<std::optional<Record>> records(names.size());
  std::atomic<std::size_t> next = 0;
  const auto read = [&] {
    for (std::size_t i = next++; i < names.size(); i = next++) {
      auto record = files.read_value(names[i]);
      if (!record) continue;
      crypto::wipe(record->value);
      records[i] = Record{std::move(record->key), record->generation};
    }
  };
  std::vector<std::jthread> helpers;
  while (helpers.size() + 1 < std::min(max_readers, names.size() / min_files_per_reader)) helpers.emplace_back(read);
  read();
  helpers.clear();
  return records;
}

bool is_valid_key(std::string_view key) { return key.size() <= max_key_size && text::is_utf8(key); }

void forget(std::set<std::string, std::less<>>& keys, std::string_view key) {
  if (const auto known = keys.find(key); known != keys.end()) keys.erase(known);
}

}  // namespace

IoResult<std::unique_ptr<FileStore>> FileStore::open(const std::filesystem::path& folder, crypto::KeyView key,
                                                     const std::filesystem::path& counter_file) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(error);

  std::unique_ptr<FileStore> opened{new FileStore{store::StoreFiles{folder, key, counter_file}}};
  opened->load_generations();
  TVQ_CHECK(opened->load_names());
  // On a full disk the store is still worth reading, and the next opening tries again.
  store::migrate(*opened);
  return opened;
}

FileStore::~FileStore() { flush(); }

void FileStore::load_generations() {
  index_ = files_.read_index().value_or(store::Index{});
  rollback_detected_ = files_.read_counter().value_or(0) > index_.counter;
}

IoResult<> FileStore::load_names() {
  TVQ_TRY(names, platform::list_folder(files_.folder()));
  const auto others = std::ranges::partition(names, store::StoreFiles::is_value_file);

  const std::uint64_t index_counter = index_.counter;
  for (auto& record : survey(files_, {names.begin(), others.begin()})) {
    if (record) admit(std::move(*record), index_counter);
  }
  drop_tombstones_without_files({names.begin(), others.begin()});
  for (const std::string& name : others) TVQ_CHECK(convert_first_form(name));
  return {};
}

void FileStore::admit(Record record, std::uint64_t index_counter) {
  const auto [place, is_new] = index_.entries.try_emplace(std::move(record.key));
  auto& [key, entry] = *place;
  // Such a file was written after the index, so it also overrules a tombstone there.
  const bool after_index = record.generation > index_counter && entry.generation == IndexEntry::tombstone;
  if (record.generation < entry.generation && !after_index) return;

  if (is_new || record.generation != entry.generation) {
    unsynced_.insert(key);
    dirty_ = true;
  }
  entry = {record.generation, true};
  index_.counter = std::max(index_.counter, record.generation);
}

// A tombstone only keeps a left-over file of its key from coming back. What the folder holds after the index has been
// read is all that can come back, and the next index leaves the tombstone out only once the folder has been synced.
void FileStore::drop_tombstones_without_files(std::span<const std::string> value_files) {
  const std::set<std::string_view, std::less<>> present{value_files.begin(), value_files.end()};
  const auto dropped = std::erase_if(index_.entries, [&](const auto& entry) {
    return entry.second.generation == IndexEntry::tombstone && !present.contains(files_.file_name(entry.first));
  });
  if (dropped > 0) dirty_ = true;
}

IoResult<> FileStore::convert_first_form(const std::string& name) {
  const auto record = files_.read_first_form(name);
  if (!record) return {};
  // A file that outlived an earlier conversion must not undo what has happened to its key since.
  if (!index_.entries.contains(record->key)) {
    TVQ_CHECK(write(record->key, record->value, platform::Survives::PowerLoss));
  }
  files_.remove(name);
  return {};
}

std::optional<Bytes> FileStore::get(std::string_view key) const {
  TVQ_TRY(record, files_.read_value(file_name(key)));
  if (record.key != key) return std::nullopt;
  const auto known = index_.entries.find(key);
  if (known != index_.entries.end() && record.generation < known->second.generation) return std::nullopt;
  return std::move(record.value);
}

IoResult<> FileStore::put(std::string_view key, ByteInput value) {
  if (!is_valid_key(key)) return io_failure(std::errc::invalid_argument);
  const bool urgent = key.starts_with(key_record_prefix) && !batching_;
  return write(key, value, urgent ? platform::Survives::PowerLoss : platform::Survives::ProcessDeath);
}

IoResult<> FileStore::write(std::string_view key, ByteView value, platform::Survives survives) {
  // Recorded only afterwards: otherwise a failed write would leave the old file looking stale.
  TVQ_CHECK(files_.write_value(key, index_.counter + 1, value, survives));
  index_.entries.insert_or_assign(std::string{key}, IndexEntry{++index_.counter, true});
  if (survives != platform::Survives::PowerLoss) unsynced_.emplace(key);
  dirty_ = true;
  return {};
}

void FileStore::erase(std::string_view key) {
  if (!is_valid_key(key)) return;
  if (files_.remove(file_name(key))) {
    removed_.emplace(key);
  } else {
    // The file stayed, so its tombstone has to stay too, even where a flush under way saw an earlier file go.
    forget(removed_, key);
    forget(settling_, key);
  }
  IndexEntry& entry = index_.entries[std::string{key}];
  if (entry.generation == IndexEntry::tombstone) return;
  entry = {IndexEntry::tombstone, false};
  ++index_.counter;  // So that a copy of the folder from before the deletion counts as older.
  dirty_ = true;
}

std::vector<std::string> FileStore::list_prefix(std::string_view prefix) const {
  std::vector<std::string> keys;
  const auto& entries = index_.entries;
  for (auto at = entries.lower_bound(prefix); at != entries.end() && at->first.starts_with(prefix); ++at) {
    if (at->second.present) keys.push_back(at->first);
  }
  return keys;
}

IoResult<> FileStore::flush() {
  batching_ = false;
  finish_flush();
  if (dirty_) start_flush(std::launch::deferred);
  return finish_flush();
}

Deadline FileStore::flush_if_due(Instant now) {
  batching_ = false;
  if (flushing_.valid() && flushing_.wait_for(0s) == std::future_status::ready) finish_flush();
  if (dirty_ && !flush_due_) flush_due_ = now + flush_delay();
  if (dirty_ && now >= *flush_due_ && !flushing_.valid()) start_flush(std::launch::async);
  // A flush under way is looked at again, because a failed one has to be repeated.
  return flushing_.valid() ? now + min_flush_delay : flush_due_;
}

// The job sees only its own copy of the index and members that stay as they are until it has been waited for. Writes
// may go on meanwhile: their generations lie above its counter, which is all that the next opening asks of them.
void FileStore::start_flush(std::launch policy) {
  syncing_.assign(unsynced_.begin(), unsynced_.end());
  settling_ = std::exchange(removed_, {});
  flushing_ = std::async(policy, [this, index = index_.encode(), counter = index_.counter] {
    return files_.commit(syncing_, index, counter);
  });
  unsynced_.clear();
  dirty_ = false;
  flush_due_.reset();
}

IoResult<> FileStore::finish_flush() {
  if (!flushing_.valid()) return {};
  const IoResult<> outcome = flushing_.get();
  if (!outcome) {
    unsynced_.insert(syncing_.begin(), syncing_.end());
    removed_.merge(settling_);
    dirty_ = true;
  } else {
    drop_settled_tombstones();
  }
  syncing_ = std::vector<std::string>{};
  settling_.clear();
  return outcome;
}

// The flush synced the folder after these files had been removed, so none of them can come back: their tombstones
// have done their work. A key written or deleted again since waits for the next flush.
void FileStore::drop_settled_tombstones() {
  for (const std::string& key : settling_) {
    const auto entry = index_.entries.find(key);
    if (entry == index_.entries.end() || entry->second.generation != IndexEntry::tombstone) continue;
    if (removed_.contains(key)) continue;
    index_.entries.erase(entry);
    dirty_ = true;
  }
}

Micros FileStore::flush_delay() const {
  return std::min(min_flush_delay + flush_delay_per_key * std::ssize(index_.entries), max_flush_delay);
}

}  // namespace tvq
