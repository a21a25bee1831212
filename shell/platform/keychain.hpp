#pragma once

#include "shell/core/desktop.hpp"

namespace shell {

/// The desktop's Secret Service, or KDE's wallet. Not for the window's thread.
class SystemKeychain final : public Keychain {
 public:
  std::expected<std::optional<std::string>, KeychainError> read() override;
  std::expected<void, KeychainError> write(std::string_view secret) override;
  void erase() override;
};

}  // namespace shell
