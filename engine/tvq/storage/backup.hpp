#pragma once

#include <functional>
#include <variant>

#include "tvq/storage/backup_file.hpp"
#include "tvq/storage/kv_store.hpp"

/// Moves what a store holds off the device and back, as "TVKV" blobs sealed into backup files.
namespace tvq::backup {

struct KvEntry {
  std::string key;
  Bytes value;

  friend bool operator==(const KvEntry&, const KvEntry&) = default;
};

/// All of the blob's entries in its order, or `NotABackup`.
[[nodiscard]] std::expected<std::vector<KvEntry>, BackupError> parse_kv_blob(ByteView blob);

/// A blob of the whole store but for what only this device, as it runs now, has a use for.
[[nodiscard]] SecretBytes export_store(const KvStore& store);

struct HistoryExport {
  Bytes file;
  std::uint64_t messages = 0;
};

/// The chat messages sent at or after `since_ms`, the group names and the app's own values, for another own device.
[[nodiscard]] std::expected<HistoryExport, BackupError> export_history(const KvStore& store, std::uint64_t since_ms,
                                                                       const Secret<32>& transfer_key,
                                                                       RandomSource& random);

struct RestoreSummary {
  std::uint64_t entries = 0;
  std::uint64_t chats = 0;
  std::uint64_t messages = 0;

  friend bool operator==(const RestoreSummary&, const RestoreSummary&) = default;
};

/// The file was refused, or the store could not take it.
using StageError = std::variant<BackupError, std::error_code>;

/// Checks a backup and leaves it in the store for the next start to apply. A failure changes nothing.
[[nodiscard]] std::expected<RestoreSummary, StageError> stage_restore(KvStore& store, ByteView file,
                                                                      const BackupSecret& secret);

/// Sees each entry before it is restored and may change its value. State that must never be used twice, such as a
/// group's sending generation, is moved on here.
using EntryRewrite = std::function<void(std::string_view key, Bytes& value)>;

/// Replaces the store's contents with a staged backup, less its ratchets; false when none is staged. After an error
/// the store must not be used: the backup stays staged, and the next call starts over.
[[nodiscard]] IoResult<bool> apply_pending_restore(KvStore& store, const EntryRewrite& rewrite);

}  // namespace tvq::backup
