/*
 * Writes and removes the small files through which a Linux desktop starts the program, at login or
 * for a link. Both kinds go through one writer, which escapes the program's path. The autostart
 * setting is stored nowhere else: it is on exactly when its entry is a file, so deleting that file
 * by hand turns it off.
 */
#include "shell/core/desktop_entry.hpp"

#include <fmt/core.h>

namespace shell {
namespace {

/// Escaped twice: once as a quoted argument, and once more as a value of the file.
std::string exec_argument(const Path& program) {
  // Within the outer quotes, "/opt/5% $x" becomes "/opt/5%% \\$x". The dollar sign needs one
  // backslash inside quotes, and the file format needs that backslash doubled; a percent sign is
  // doubled because it would otherwise begin a field code such as %u.
  std::string quoted = "\"";
  for (const char symbol : program.native()) {
    if (symbol == '\\') {
      quoted += R"(\\\\)";
    } else if (symbol == '\n') {
      quoted += "\\n";
    } else {
      if (symbol == '"' || symbol == '`' || symbol == '$') quoted += R"(\\)";
      quoted.append(symbol == '%' ? 2 : 1, symbol);
    }
  }
  return quoted + '"';
}

// Only the program is escaped. The argument goes in as it is, which keeps "%u" a field code, and
// `more` must consist of whole lines.
Outcome<> write_entry(const Path& file, const Path& program, std::string_view argument, std::string_view more = "") {
  TVQ_CHECK(make_private_folder(file.parent_path()));
  return write_file(file, fmt::format("[Desktop Entry]\nType=Application\nName={}\nIcon={}\nExec={} {}\n{}",
                                      product::name, product::identifier, exec_argument(program), argument, more));
}

Path autostart_entry(const Folders& folders) {
  return folders.config_home / "autostart" / fmt::format("{}.desktop", product::identifier);
}

}  // namespace

Outcome<Path> program_path() {
  std::error_code error;
  Path program = std::filesystem::read_symlink("/proc/self/exe", error);
  // Linux adds " (deleted)" to this link once the running file is gone, so the check keeps a dead
  // path out of the entries.
  if (error || !is_file(program)) return refuse("cannot find the Tavrin program");
  return program;
}

bool autostart_enabled(const Folders& folders) { return is_file(autostart_entry(folders)); }

Outcome<> set_autostart(const Folders& folders, const Path& program, bool on) {
  if (on) return write_entry(autostart_entry(folders), program, autostart_argument);
  std::error_code error;
  // Removing an entry that does not exist sets no error, so switching off twice succeeds.
  std::filesystem::remove(autostart_entry(folders), error);
  if (error) return refuse(error);
  return {};
}

Outcome<> refresh_autostart(const Folders& folders, const Path& program) {
  // Without this test, a refresh would switch autostart on for a user who has it off.
  if (!autostart_enabled(folders)) return {};
  return set_autostart(folders, program, true);
}

Outcome<std::string> write_link_handler(const Folders& folders, const Path& program) {
  std::string name = fmt::format("{}.links.desktop", product::identifier);
  TVQ_CHECK(write_entry(folders.data_home / "applications" / name, program, "%u",
                        "NoDisplay=true\nMimeType=x-scheme-handler/tavrin;x-scheme-handler/tavrin-live;\n"));
  // The bare file name is returned, without its folder.
  return name;
}

}  // namespace shell
