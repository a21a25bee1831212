#pragma once

#include "shell/core/outcome.hpp"
#include "shell/core/product.hpp"

namespace shell {

/// Where the program keeps things.
struct Folders {
  Path data_home;
  Path cache_home;
  Path config_home;

  /// The XDG base directories of this user.
  [[nodiscard]] static Outcome<Folders> of_user();

  [[nodiscard]] Path app_data() const { return data_home / product::identifier; }
  [[nodiscard]] Path app_cache() const { return cache_home / product::identifier; }
  [[nodiscard]] Path profile_dir() const { return app_data() / "profiles" / product::profile_name; }
  [[nodiscard]] Path profile_cache() const { return app_cache() / product::profile_name; }
  [[nodiscard]] Path browsing_data() const { return app_data() / "webview"; }
  [[nodiscard]] Path window_state_path() const { return app_data() / "window.json"; }
};

/// Creates a folder and its missing parents, each for the user alone.
[[nodiscard]] Outcome<> make_private_folder(const Path& folder);

/// Whether `path` leads below `folder` once every symbolic link is followed. Neither needs to exist.
[[nodiscard]] bool really_inside(const Path& path, const Path& folder);

[[nodiscard]] bool is_file(const Path& path);

/// At most the first `limit` bytes of a regular file.
[[nodiscard]] Outcome<Bytes> read_head(const Path& path, std::size_t limit);

/// Creates or replaces a file, readable by the user alone if it is new.
[[nodiscard]] Outcome<> write_file(const Path& path, tvq::ByteInput contents);

/// Appends a line to `desktop.log`, if it can.
void log_line(const Folders& folders, std::string_view message);

}  // namespace shell
