/*
 * Exports the store as one sealed file. The engine task reads the account root, serialises the
 * store and seals it; the request's thread then writes the result, so a slow disk does not hold up
 * the engine.
 */
#include "platform/files.hpp"
#include "tvq-ffi/methods/topics.hpp"
#include "tvq/client/client.hpp"
#include "tvq/storage/backup.hpp"

namespace tvq::ffi {
namespace {

Refusal backup_refusal(BackupError error) {
  switch (error) {
    case BackupError::WrongSecret:
      return engine_error("WRONG_SECRET", "this backup was made with another Recovery Key");
    case BackupError::BackupTruncated:
      return engine_error("TRUNCATED", "the backup file is incomplete or was changed");
    case BackupError::KeyDerivation:
      return engine_error("KDF", "could not derive the key");
    case BackupError::NotABackup:
      // Leaves the switch so that the function also returns for a value outside the enumeration.
      break;
  }
  return engine_error("BAD_BACKUP", "not a Tavrin backup");
}

/// The whole store, sealed for the account's Recovery Key; the file is written here, not on the engine task.
Reply export_backup(EngineHandle& engine, const Json& params) {
  TVQ_TRY(path, param_str(params, "path"));
  // Failure has two layers: the macro returns when the call to the engine fails, and the test
  // after it passes on a refusal from inside the lambda.
  TVQ_TRY(sealed, engine.call([](Client& client, Instant) -> Result<Bytes> {
    const std::optional<Secret<32>> root = client.account.account_root();
    if (!root) return engine_error("NO_ROOT", "only the device that holds the account key can make a backup");
    // The unsealed copy lives only within this lambda; what leaves it is the sealed file.
    const SecretBytes blob = backup::export_store(*client.context.store);
    auto file = backup::seal(blob, {BackupKind::Recovery, *root}, os_random());
    if (!file) return backup_refusal(file.error());
    return std::move(*file);
  }));
  if (!sealed) return Refusal{std::move(sealed.error())};
  const std::string target{path};
  // For `a.bak` the side name is `a.bak.part`, in the same directory.
  if (const auto written = platform::replace_file(target, target + ".part", *sealed, platform::Survives::PowerLoss);
      !written) {
    return io_error(written.error().message());
  }
  return Json{{"size", sealed->size()}};
}

constexpr Method methods[] = {
    {"backup.export", export_backup},
};

}  // namespace

MethodTable backup_methods() { return methods; }

}  // namespace tvq::ffi
