#pragma once

#include <set>

#include "shell/core/audio_sessions.hpp"
#include "shell/core/engine_slot.hpp"
#include "shell/core/granted_paths.hpp"
#include "shell/core/udpbridge.hpp"

namespace shell {

/// The meeting recordings being written: the only files that the page may append to.
class Recordings {
 public:
  /// Creates the file, or empties it.
  [[nodiscard]] Outcome<> open(const Path& path);
  [[nodiscard]] bool is_open(const Path& path);
  void close(const Path& path);

 private:
  std::mutex mutex_;
  std::set<Path> paths_;
};

/// What every command works on. Each member guards itself.
struct App {
  App(const Folders& where, Keychain& keychain, Desktop& around, tvq::PublicHosts hosts)
      : folders(where), desktop(around), granted(where), engine(where, keychain, around, std::move(hosts)) {}

  /// Shows the save dialog and grants what the user chose.
  [[nodiscard]] std::optional<Path> ask_save_path(std::string_view suggested_name);

  const Folders folders;
  Desktop& desktop;
  GrantedPaths granted;
  Recordings recordings;
  udpbridge::Bridges bridges;
  AudioSessions sounds;
  EngineSlot engine;
};

}  // namespace shell
