// The Recovery Key as words, and the backups sealed with it. The key itself never leaves the engine but in them.
#include "platform/files.hpp"
#include "tvq-ffi/methods/topics.hpp"
#include "tvq-ffi/rkwords.hpp"
#include "tvq/client/client.hpp"
#include "tvq/storage/backup.hpp"

namespace tvq::ffi {
namespace {

constexpr std::size_t suggestions = 4;
/// A backup is opened whole, in memory: a larger file is refused before any of it is read.
constexpr std::uint64_t max_backup_size = std::uint64_t{4} << 30;

// The size is taken from the opened file and the same handle is read later, so the check and the
// read concern the same file even if the path is replaced meanwhile. A file of exactly 4 GiB still
// passes.
IoResult<platform::File> open_backup(const std::filesystem::path& path) {
  auto file = platform::File::open(path, platform::File::Mode::Read);
  if (!file) return std::unexpected(file.error());
  if (file->size() > max_backup_size) return io_failure(std::errc::file_too_large);
  return file;
}

IoResult<Bytes> read_whole(const platform::File& file) {
  // Allocates the file's full size at once, so the file should come from open_backup, which bounds
  // it.
  Bytes contents(file.size());
  if (const auto read = file.read_at(0, contents); !read) return std::unexpected(read.error());
  return contents;
}

Reply valid(EngineHandle&, const Json& params) {
  TVQ_TRY(key, param_str(params, "key"));
  // Tells only whether the text parses as a key. Nothing is compared with the account, so a
  // well-formed key of another account is valid here too.
  return ok(std::holds_alternative<rkwords::Parsed>(rkwords::parse_recovery_words(key)));
}

Reply suggest(EngineHandle&, const Json& params) {
  TVQ_TRY(prefix, param_str(params, "prefix"));
  return Json{{"words", rkwords::suggest(prefix, suggestions)}};
}

Reply recovery_key(EngineHandle& engine, const Json& params) {
  const std::string lang{optional_str(params, "lang").value_or("en")};
  TVQ_TRY(root, engine.call([](Client& client, Instant) { return client.account.account_root(); }));
  // Only a device that holds the account root can show the key; on others the optional is empty.
  if (!root) return engine_error("NO_ROOT", "this device does not hold the account key");
  const auto words = rkwords::key_to_words(*root, rkwords::lang_words(lang));
  const std::string text = rkwords::key_text(words);
  // The key is what follows the first colon at or after the prefix. If the prefix had 4 characters
  // and that colon stood at index 6, the key would start at index 7. Were there no such colon,
  // npos + 1 would wrap to 0 and the key would be the whole text.
  return Json{{"key", text.substr(text.find(':', rkwords::text_prefix.size()) + 1)},
              {"words", words},
              {"lang", lang},
              {"qr", text}};
}

Reply restore(EngineHandle& engine, const Json& params) {
  TVQ_TRY(typed, param_str(params, "key"));
  // The attempt limit runs on the engine's clock, which is fetched in a call of its own because
  // the check itself runs on the requesting thread.
  TVQ_TRY(now_ms, engine.call([](Client&, Instant now) { return unix_millis(now); }));
  // Must come before the adoption: a refusal by the limit or the parser returns here, and the
  // account is left untouched.
  auto parsed = rkwords::recovery_attempts().check(now_ms, typed);
  if (!parsed) return Refusal{std::move(parsed.error())};
  TVQ_TRY(adopted,
          engine.call([&](Client& client, Instant now) { return client.adopt_account_root(now, parsed->key); }));
  // NotStored leaves the switch for the error below. With no default case, compilers can warn when
  // a new outcome is not handled.
  switch (adopted) {
    case Account::Adoption::Adopted:
      return Json::object();
    case Account::Adoption::OtherRoot:
      return engine_error("OTHER_ACCOUNT", "this device already holds a different account key");
    case Account::Adoption::NotStored:
      break;
  }
  return io_error("the account key could not be stored");
}

Reply backup_export(EngineHandle& engine, const Json& params) {
  TVQ_TRY(path, param_str(params, "path"));
  // Two results are nested here: TVQ_TRY takes off the one from engine.call, and what remains is
  // the lambda's own, which has to be checked separately below.
  TVQ_TRY(sealed, engine.call([](Client& client, Instant) -> Result<Bytes> {
    const auto root = client.account.account_root();
    if (!root) return engine_error("NO_ROOT", "only the device that holds the account key can make a backup");
    auto file =
        backup::seal(backup::export_store(*client.context.store), {BackupKind::Recovery, *root}, client.context.random);
    if (!file) return Refusal{backup_error(file.error())};
    return std::move(*file);
  }));
  if (!sealed) return Refusal{std::move(sealed.error())};
  const std::filesystem::path target{path};
  // Runs on the requesting thread, so a slow disk does not hold up the engine task. The suffix is
  // added to a copy of the path: "dir/b" gets "dir/b.part" beside it, and target keeps its name.
  const auto written =
      platform::replace_file(target, std::filesystem::path{target} += ".part", *sealed, platform::Survives::PowerLoss);
  if (!written) return io_error(written.error().message());
  return Json{{"size", sealed->size()}};
}

/// Wrong keys count here as in a restore, so that a backup file is no way round the limit.
Reply backup_stage(EngineHandle& engine, const Json& params) {
  TVQ_TRY(path, param_str(params, "path"));
  TVQ_TRY(now_ms, engine.call([](Client&, Instant now) { return unix_millis(now); }));
  rkwords::RecoveryAttempts& attempts = rkwords::recovery_attempts();
  // While locked out, not even the file is looked at.
  if (auto admitted = attempts.admit(now_ms); !admitted) return Refusal{std::move(admitted.error())};
  // A file that is not there, or too large to open, is no wrong key.
  const auto opened = open_backup(std::filesystem::path{path});
  if (!opened) return io_error(opened.error().message());
  TVQ_TRY(typed, param_str(params, "recoveryKey"));
  // The key is parsed before the file's contents are read, so a mistyped key does not cost a read
  // of up to 4 GiB.
  auto parsed = rkwords::parse_recovery_words(typed);
  if (const auto* failure = std::get_if<rkwords::ParseFailure>(&parsed)) {
    // Only NotAKey uses up an attempt; other parse failures are reported without being counted.
    if (*failure == rkwords::ParseFailure::NotAKey) attempts.count_wrong(now_ms);
    return Refusal{rkwords::parse_error(*failure)};
  }
  const auto file = read_whole(*opened);
  if (!file) return io_error(file.error().message());
  // std::get cannot throw here, since the ParseFailure alternative has already returned.
  const BackupSecret secret{BackupKind::Recovery, std::get<rkwords::Parsed>(parsed).key};
  TVQ_TRY(staged, engine.call([&](Client& client, Instant) {
    return backup::stage_restore(*client.context.store, *file, secret);
  }));
  if (!staged) {
    if (const auto* refused = std::get_if<BackupError>(&staged.error())) {
      // Of the staging errors only a wrong secret counts; a truncated file or an I/O error does
      // not. Both places that count return at once, so one request adds at most one wrong attempt.
      if (*refused == BackupError::WrongSecret) attempts.count_wrong(now_ms);
      return Refusal{backup_error(*refused)};
    }
    return io_error(std::get<std::error_code>(staged.error()).message());
  }
  // Earlier wrong attempts are forgotten only once the backup has been staged with this key. A key
  // that merely parses does not clear them.
  attempts.reset();
  return Json{
      {"keys", staged->entries}, {"chats", staged->chats}, {"messages", staged->messages}, {"restartRequired", true}};
}

/// The slow hash of a passcode, on the caller's thread: a meeting keeps the hash and never the passcode.
Reply passcode_hash(EngineHandle&, const Json& params) {
  TVQ_TRY(passcode, param_str(params, "passcode"));
  TVQ_TRY(salt, param_str(params, "salt"));
  // The salt is used as the bytes of its text and is not decoded: "00ff" is four bytes of salt,
  // not two.
  const auto hash = backup::passcode_kek(bytes_of(passcode), bytes_of(salt));
  if (!hash) return engine_error("KDF", "passcode hash failed");
  return Json{{"hash", hex_encode(ByteView{hash->data(), hash->size()})}};
}

constexpr Method methods[] = {
    {"backup.export", backup_export},
    {"backup.stage", backup_stage},
    {"crypto.passcodeHash", passcode_hash},
    {"recovery.valid", valid},
    {"recovery.suggest", suggest},
    {"recoveryKey", recovery_key},
    {"restore", restore},
};

}  // namespace

// Gives each backup failure the code and text that callers see, for export and staging alike.
// NotABackup, like any value without a case of its own, ends at BAD_BACKUP.
EngineError backup_error(BackupError error) {
  switch (error) {
    case BackupError::WrongSecret:
      return {EngineError::Form::Coded, "WRONG_SECRET", "this backup was made with another Recovery Key"};
    case BackupError::BackupTruncated:
      return {EngineError::Form::Coded, "TRUNCATED", "the backup file is incomplete or was changed"};
    case BackupError::KeyDerivation:
      return {EngineError::Form::Coded, "KDF", "could not derive the key"};
    case BackupError::NotABackup:
      break;
  }
  return {EngineError::Form::Coded, "BAD_BACKUP", "not a Tavrin backup"};
}

MethodTable recovery_methods() { return methods; }

}  // namespace tvq::ffi
