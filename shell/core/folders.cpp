/*
 * Works out where the user's data, cache and configuration folders lie, and offers the file
 * helpers that other parts of the shell build on. The base paths come from the environment alone,
 * with nothing created on disk until a caller asks for it. Failures come back as text, except in
 * log_line, which gives up silently.
 */
#include "shell/core/folders.hpp"

#include <cstdlib>
#include <fstream>

#include <fmt/core.h>
#include <sys/stat.h>

#include "platform/clock.hpp"
#include "tvq/foundation/time.hpp"

namespace shell {
namespace {

using tvq::platform::File;

// A relative or empty value counts as unset, while "/home/a/../b" is accepted as "/home/b".
std::optional<Path> absolute_path_in(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return Path{value}.lexically_normal();
}

Outcome<Path> base_directory(const char* variable, const char* below_home) {
  // HOME matters only when the variable gives nothing: unset XDG_DATA_HOME with HOME=/home/ann
  // gives /home/ann/.local/share.
  if (auto chosen = absolute_path_in(variable)) return *chosen;
  TVQ_TRY_OR(home, refuse("cannot find the home folder"), absolute_path_in("HOME"));
  return home / below_home;
}

}  // namespace

Outcome<Folders> Folders::of_user() {
  TVQ_TRY(data, base_directory("XDG_DATA_HOME", ".local/share"));
  TVQ_TRY(cache, base_directory("XDG_CACHE_HOME", ".cache"));
  TVQ_TRY(config, base_directory("XDG_CONFIG_HOME", ".config"));
  return Folders{data, cache, config};
}

Outcome<> make_private_folder(const Path& folder) {
  Path reached;
  for (const Path& component : folder) {
    reached /= component;
    std::error_code ignored;
    if (std::filesystem::is_directory(reached, ignored)) continue;
    // EEXIST is tolerated because another process may create the folder after the check above.
    // Folders that already exist keep their permissions.
    if (mkdir(reached.c_str(), S_IRWXU) != 0 && errno != EEXIST) return refuse_errno();
  }
  return {};
}

bool really_inside(const Path& path, const Path& folder) {
  std::error_code error;
  const Path target = std::filesystem::weakly_canonical(path, error);
  if (error || !path.is_absolute()) return false;
  // The separator added to the base below keeps "/a/bc" from passing as inside "/a/b".
  const Path base = std::filesystem::weakly_canonical(folder, error);
  if (error) return false;
  // A link that is left after resolving dangles, and writing to it would create its target, wherever that is.
  return target.native().starts_with((base / "").native()) && !std::filesystem::is_symlink(target, error);
}

bool is_file(const Path& path) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);
}

Outcome<Bytes> read_head(const Path& path, std::size_t limit) {
  TVQ_TRY(file, worded(File::open(path, File::Mode::Read)));
  // Taking the smaller number first bounds the memory: a huge file with a limit of 4096 allocates
  // 4096 bytes.
  Bytes head(std::min<std::uint64_t>(file.size(), limit));
  TVQ_CHECK(worded(file.read_at(0, head)));
  return head;
}

Outcome<> write_file(const Path& path, tvq::ByteInput contents) {
  TVQ_TRY(file, worded(File::open(path, File::Mode::Overwrite)));
  return worded(file.write_at(0, contents));
}

void log_line(const Folders& folders, std::string_view message) {
  if (!make_private_folder(folders.app_data())) return;
  std::ofstream{folders.app_data() / "desktop.log", std::ios::app} << fmt::format(
      "{} [{}] {}\n", tvq::unix_seconds(tvq::platform::wall_time()).value, product::profile_name, message);
}

}  // namespace shell
