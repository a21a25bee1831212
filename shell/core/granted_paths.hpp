#pragma once

#include <deque>
#include <mutex>

#include "shell/core/folders.hpp"

namespace shell {

/// The files that the page may name: those the user picked, saved or dropped, and the profile's cache.
class GrantedPaths {
 public:
  static constexpr std::size_t capacity = 5000;

  explicit GrantedPaths(Folders folders) : folders_(std::move(folders)) {}

  [[nodiscard]] bool is_granted(const Path& path);

  /// Beyond the capacity the oldest grants lapse.
  void grant(std::span<const Path> paths);
  void grant(const Path& path) { grant(std::span{&path, 1}); }

  /// Forgets all in memory; the file is read again when next needed.
  void reset();

 private:
  void load_granted();
  void save() const;

  const Folders folders_;
  std::mutex mutex_;
  /// Normalised, oldest first.
  std::deque<std::string> paths_;
};

}  // namespace shell
