#pragma once

#include "shell/core/desktop.hpp"
#include "tvq/foundation/secret.hpp"

namespace shell {

constexpr const char* lock_file_name = "lock";

/// The key of the profile's store, made and saved if the profile is new. No failure changes or deletes anything.
[[nodiscard]] Outcome<tvq::Secret<32>> store_key(const Path& profile, Keychain& keychain);

void delete_store_key(const Path& profile, Keychain& keychain);

}  // namespace shell
