#pragma once

#include <expected>

#include "tvq/foundation/fixed_bytes.hpp"
#include "tvq/foundation/random.hpp"

namespace tvq {

enum class BackupError : std::uint8_t {
  NotABackup = 0,
  WrongSecret = 1,
  BackupTruncated = 2,  ///< Cut short or altered.
  KeyDerivation = 3,
};

/// What a backup file is sealed for. The values are those of the file's kind byte.
enum class BackupKind : std::uint8_t { Transfer = 2, Recovery = 3 };

struct BackupSecret {
  BackupKind kind;
  /// A random transfer key, or the account's root seed.
  Secret<32> value;
};

/// The "TVBK" container: any payload, sealed in chunks under a random key that the header holds wrapped.
namespace backup {

using Salt = FixedBytes<16, struct BackupSaltTag>;

[[nodiscard]] std::expected<Bytes, BackupError> seal(ByteView payload, const BackupSecret& secret,
                                                     RandomSource& random);

/// The whole payload or none of it.
[[nodiscard]] std::expected<SecretBytes, BackupError> open(ByteView file, const BackupSecret& secret);

/// The key that wraps a file's own key; `WrongSecret` for a secret of another kind.
[[nodiscard]] std::expected<Secret<32>, BackupError> kek(const BackupSecret& secret, BackupKind kind, const Salt& salt);

/// The start of the header, to which the wrapped key is bound.
[[nodiscard]] Bytes wrap_ad(BackupKind kind, const Salt& salt);

/// Stretches the app's passcode with Argon2id, which takes some tens of milliseconds.
[[nodiscard]] std::optional<Secret<32>> passcode_kek(ByteInput passcode, ByteInput salt);

}  // namespace backup
}  // namespace tvq
