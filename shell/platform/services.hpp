#pragma once

#include "shell/core/folders.hpp"

// What the desktop does for its programs, mostly over the session bus.
namespace shell {

/// Returns at once. The texts are shown as they are, never as markup.
void show_notification(std::string_view title, std::string_view body);

/// The number on the program's icon, in docks that draw one. Returns at once.
void show_launcher_count(std::uint32_t count);

/// Asks the file manager to select the file; false when none answers.
[[nodiscard]] bool show_in_file_manager(const Path& path);

/// Makes this copy of the program the user's handler of Tavrin links, unless a package has installed one.
void register_url_schemes(const Folders& folders);

}  // namespace shell
