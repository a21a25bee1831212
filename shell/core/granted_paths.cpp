#include "shell/core/granted_paths.hpp"

#include <algorithm>

#include "tvq/foundation/json.hpp"

namespace shell {
namespace {

constexpr const char* file_name = "granted";

/// The system would stop reading a path at a NUL, and so open another file than the one that was checked.
bool is_plain(const Path& path) {
  return !path.native().contains('\0') && std::ranges::find(path, Path{".."}) == path.end();
}

}  // namespace

bool GrantedPaths::is_granted(const Path& path) {
  if (!is_plain(path)) return false;
  if (really_inside(path, folders_.profile_cache())) return true;
  const std::scoped_lock lock{mutex_};
  load_granted();
  return std::ranges::find(paths_, path.lexically_normal().native()) != paths_.end();
}

void GrantedPaths::grant(std::span<const Path> paths) {
  const std::scoped_lock lock{mutex_};
  load_granted();
  bool changed = false;
  for (const Path& path : paths) {
    std::string entry = path.lexically_normal();
    // Granted again is granted last, so that the next eviction does not take what the user has only now chosen.
    if (const auto known = std::ranges::find(paths_, entry); known != paths_.end()) {
      std::rotate(known, known + 1, paths_.end());
      continue;
    }
    paths_.push_back(std::move(entry));
    changed = true;
  }
  if (!changed) return;
  while (paths_.size() > capacity) paths_.pop_front();
  save();
}

void GrantedPaths::reset() {
  const std::scoped_lock lock{mutex_};
  paths_.clear();
}

void GrantedPaths::load_granted() {
  if (!paths_.empty()) return;
  const auto contents = tvq::platform::read_file(folders_.profile_dir() / file_name);
  const auto saved = contents ? tvq::json::parse(*contents) : std::nullopt;
  if (!saved) return;
  for (const Json& entry : tvq::json::elements(*saved)) {
    if (const auto text = tvq::json::as_text(entry)) paths_.emplace_back(*text);
  }
}

void GrantedPaths::save() const {
  const Path file = folders_.profile_dir() / file_name;
  (void)tvq::platform::replace_file(file, Path{file} += ".new", tvq::bytes_of(tvq::json::dump(paths_)),
                                    tvq::platform::Survives::ProcessDeath);
}

}  // namespace shell
