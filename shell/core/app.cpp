#include "shell/core/app.hpp"

namespace shell {

Outcome<> Recordings::open(const Path& path) {
  TVQ_CHECK(write_file(path, ""));
  const std::scoped_lock lock{mutex_};
  paths_.insert(path);
  return {};
}

bool Recordings::is_open(const Path& path) {
  const std::scoped_lock lock{mutex_};
  return paths_.contains(path);
}

void Recordings::close(const Path& path) {
  const std::scoped_lock lock{mutex_};
  paths_.erase(path);
}

std::optional<Path> App::ask_save_path(std::string_view suggested_name) {
  // The name may come from a peer, and must not choose the folder in which the dialog opens.
  const std::string_view name = suggested_name.substr(suggested_name.rfind('/') + 1);
  TVQ_TRY(path, desktop.save_file_dialog(name));
  granted.grant(path);
  return path;
}

}  // namespace shell
