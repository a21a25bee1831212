/*
 * Finds the 32-byte key of the profile's store, trying the keychain, then the older key file, then
 * making a new one. The order matters: a random key could not open data that already exists, so
 * one is made only for a profile that holds nothing yet. The keychain keeps the key as hex text.
 */
#include "shell/core/store_key.hpp"

#include "shell/core/folders.hpp"
#include "tvq/foundation/hex.hpp"
#include "tvq/foundation/random.hpp"
#include "tvq/foundation/text.hpp"

namespace shell {
namespace {

using Key = tvq::Secret<32>;

/// Early versions kept the key in the profile itself.
constexpr const char* legacy_file_name = "key";

std::optional<Key> key_from_hex(std::string_view text) {
  Key key;
  if (!tvq::hex::decode_into(text, key)) return std::nullopt;
  return key;
}

// A missing file and bad hex both give nothing. A damaged key file then counts as data in
// holds_data, so store_key ends in KEY_MISSING instead of making a new key.
std::optional<Key> legacy_key(const Path& profile) {
  constexpr std::size_t longest = 4096;
  TVQ_TRY(contents, read_head(profile / legacy_file_name, longest));
  return key_from_hex(tvq::text::trim(tvq::text_of(contents)));
}

void remove_legacy_key(const Path& profile) {
  std::error_code ignored;
  std::filesystem::remove(profile / legacy_file_name, ignored);
}

// The lock file does not count, as it may exist before the profile has its first key.
Outcome<bool> holds_data(const Path& profile) {
  TVQ_TRY(names, worded(tvq::platform::list_folder(profile)));
  return std::ranges::any_of(names, [](const std::string& name) { return name != lock_file_name; });
}

std::unexpected<std::string> keystore_failure(const KeychainError& error) {
  return refuse((error.kind == KeychainError::Kind::Unavailable ? "KEYSTORE_UNAVAILABLE: " : "KEYSTORE_LOCKED: ") +
                error.text);
}

void move_into_keychain(const Key& key, const Path& profile, Keychain& keychain) {
  const std::string text = tvq::hex_encode(key);
  // The file may be the only copy, so it goes only after the keychain has returned the same text.
  // Otherwise it stays, and a later call that finds no key in the keychain tries the move again.
  if (keychain.write(text) && keychain.read().value_or(std::nullopt) == text) remove_legacy_key(profile);
}

}  // namespace

Outcome<Key> store_key(const Path& profile, Keychain& keychain) {
  const auto saved = keychain.read();
  if (!saved) return keystore_failure(saved.error());
  // The outer result says whether the keychain answered, the inner one whether it has an entry.
  // Only an answer without an entry leads on to the steps below.
  if (*saved) {
    if (const auto key = key_from_hex(**saved)) return *key;
    return refuse("KEYSTORE_CORRUPT: the saved store key is unreadable. Your chats are kept.");
  }
  if (const auto key = legacy_key(profile)) {
    move_into_keychain(*key, profile, keychain);
    return *key;
  }
  TVQ_TRY(in_use, holds_data(profile));
  if (in_use) {
    return refuse(
        "KEY_MISSING: this computer has Tavrin data but its key is not in the keychain. Your chats are kept. Restore "
        "the key or remove the account in Settings.");
  }
  const Key key = tvq::os_random().bytes32();
  // The key is handed out only once saved, or data written with it would be lost when the program
  // ends.
  if (const auto written = keychain.write(tvq::hex_encode(key)); !written) return keystore_failure(written.error());
  return key;
}

void delete_store_key(const Path& profile, Keychain& keychain) {
  keychain.erase();
  // A file left behind would be picked up as the key by the next store_key.
  remove_legacy_key(profile);
}

}  // namespace shell
