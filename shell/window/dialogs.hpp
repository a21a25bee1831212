#pragma once

#include "shell/core/outcome.hpp"

class QWidget;

// Each waits for the user, and so is not for the window's thread. A cancelled dialog answers nothing.
namespace shell::dialogs {

[[nodiscard]] std::vector<Path> open_files(QWidget& parent);
[[nodiscard]] std::optional<Path> open_image(QWidget& parent);
[[nodiscard]] std::optional<Path> save_file(QWidget& parent, std::string_view suggested_name);
[[nodiscard]] bool confirm_account_removal(QWidget& parent);

/// `reason` completes "Enter your login password to ...".
[[nodiscard]] std::optional<std::string> ask_password(QWidget& parent, std::string_view reason);

}  // namespace shell::dialogs
