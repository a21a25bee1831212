#pragma once

#include "shell/core/folders.hpp"

// The freedesktop.org entries through which the desktop starts the program.
namespace shell {

constexpr const char* autostart_argument = "--autostart";

[[nodiscard]] Outcome<Path> program_path();

[[nodiscard]] bool autostart_enabled(const Folders& folders);
[[nodiscard]] Outcome<> set_autostart(const Folders& folders, const Path& program, bool on);
/// Points an autostart entry that exists at the program as it is now, which may have moved since it was written.
[[nodiscard]] Outcome<> refresh_autostart(const Folders& folders, const Path& program);

/// Writes a hidden entry that hands the program its links, for a copy that was not installed from a package.
/// Answers the entry's name.
[[nodiscard]] Outcome<std::string> write_link_handler(const Folders& folders, const Path& program);

}  // namespace shell
