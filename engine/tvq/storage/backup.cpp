#include "tvq/storage/backup.hpp"

#include <set>

#include "tvq/foundation/peer_message.hpp"

namespace tvq::backup {
namespace {

constexpr std::string_view magic = "TVKV";
constexpr std::size_t max_key_size = 4096;
constexpr std::size_t max_value_size = 67'108'864;

constexpr std::string_view pending_key = "restore/pending";
/// Followed by the conversation id in hex. The value is the author's key, then the encoded message.
constexpr std::string_view log_prefix = "log/";

/// Neither exported nor restored.
constexpr auto transient_prefixes = std::to_array<std::string_view>(
    {"hold/", "holdc/", "dl/", "dht_nodes", "ml_nodes", "relay_budget", "lroutes", "restore/", "port", "mk/"});

/// Not restored: a ratchet that is set back uses its keys and nonces again. The next session starts a new one.
constexpr auto ratchet_prefixes = std::to_array<std::string_view>({"rat/", "ratpk/"});

bool has_prefix(std::string_view key, std::span<const std::string_view> prefixes) {
  return std::ranges::any_of(prefixes, [key](std::string_view prefix) { return key.starts_with(prefix); });
}

/// Writes the entries under `prefix` that `take` wants, and counts them.
std::uint64_t export_entries(const KvStore& store, std::string_view prefix, SecretWriter& blob, auto take) {
  std::uint64_t taken = 0;
  for (const std::string& key : store.list_prefix(prefix)) {
    if (has_prefix(key, transient_prefixes)) continue;
    auto value = store.get(key);
    if (!value || !take(*value)) continue;
    blob.bytes(key).bytes(*value);
    crypto::wipe(*value);
    ++taken;
  }
  return taken;
}

bool take_all(ByteView /*value*/) { return true; }

bool is_chat_since(ByteView log_record, std::uint64_t since_ms) {
  if (log_record.size() < IdentityKey::size()) return false;
  TVQ_TRY_OR(message, false, PeerMessage::decode(log_record.subspan(IdentityKey::size())));
  const auto* chat = message.as<msg::Chat>();
  return chat != nullptr && chat->sent_ms >= since_ms;
}

RestoreSummary summarize(std::span<const KvEntry> entries) {
  constexpr std::size_t conv_digits = 2 * ConvId::size();
  RestoreSummary summary{.entries = entries.size()};
  std::set<std::string_view> chats;
  for (const KvEntry& entry : entries) {
    if (!entry.key.starts_with(log_prefix)) continue;
    ++summary.messages;
    const auto chat = std::string_view{entry.key}.substr(log_prefix.size(), conv_digits);
    if (chat.size() == conv_digits) chats.insert(chat);
  }
  summary.chats = chats.size();
  return summary;
}

IoResult<> replace_contents(KvStore& store, std::span<KvEntry> entries, const EntryRewrite& rewrite) {
  // From the first deletion on, the staged blob is the only copy.
  TVQ_CHECK(store.flush());
  store.begin_batch();
  for (const std::string& key : store.list_prefix("")) {
    // A record may take others with it, as a logged message takes its key: those need no second look on the disk.
    const auto left = store.list_prefix(key);
    if (key != pending_key && !left.empty() && left.front() == key) store.erase(key);
  }
  for (auto& [key, value] : entries) {
    if (has_prefix(key, transient_prefixes) || has_prefix(key, ratchet_prefixes)) continue;
    if (rewrite) rewrite(key, value);
    TVQ_CHECK(store.put(key, value));
    if (store.get(key) != value) return io_failure(std::errc::io_error);
  }
  return store.flush();
}

}  // namespace

std::expected<std::vector<KvEntry>, BackupError> parse_kv_blob(ByteView blob) {
  const std::unexpected refused{BackupError::NotABackup};
  WireReader in{blob};
  if (!in.expect(magic)) return refused;
  std::vector<KvEntry> entries;
  while (!in.at_end()) {
    TVQ_TRY_OR(key, refused, in.text(max_key_size));
    TVQ_TRY_OR(value, refused, in.owned_bytes(max_value_size));
    entries.push_back({std::move(key), std::move(value)});
  }
  return entries;
}

SecretBytes export_store(const KvStore& store) {
  SecretWriter blob;
  export_entries(store, "", blob.raw(magic), take_all);
  return blob.take();
}

std::expected<HistoryExport, BackupError> export_history(const KvStore& store, std::uint64_t since_ms,
                                                         const Secret<32>& transfer_key, RandomSource& random) {
  SecretWriter blob;
  blob.raw(magic);
  const std::uint64_t messages =
      export_entries(store, log_prefix, blob, [since_ms](ByteView record) { return is_chat_since(record, since_ms); });
  export_entries(store, "gname/", blob, take_all);
  export_entries(store, "meta/", blob, take_all);
  TVQ_TRY(file, seal(blob.view(), {BackupKind::Transfer, transfer_key}, random));
  return HistoryExport{std::move(file), messages};
}

std::expected<RestoreSummary, StageError> stage_restore(KvStore& store, ByteView file, const BackupSecret& secret) {
  TVQ_TRY(blob, open(file, secret));
  TVQ_TRY(entries, parse_kv_blob(blob));
  TVQ_CHECK(store.put(pending_key, blob));
  return summarize(entries);
}

IoResult<bool> apply_pending_restore(KvStore& store, const EntryRewrite& rewrite) {
  TVQ_TRY_OR(blob, false, store.get(pending_key));
  auto entries = parse_kv_blob(blob);
  crypto::wipe(blob);
  if (!entries) {
    store.erase(pending_key);
    return false;
  }
  TVQ_CHECK(replace_contents(store, *entries, rewrite));
  // Were the blob to come back after a power loss, it would erase all that has happened since.
  store.erase(pending_key);
  TVQ_CHECK(store.flush());
  return true;
}

}  // namespace tvq::backup
