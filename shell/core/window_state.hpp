#pragma once

#include "shell/core/folders.hpp"

namespace shell {

/// In physical pixels.
struct Bounds {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  friend bool operator==(const Bounds&, const Bounds&) = default;
};

struct WindowState {
  /// The outer position and the inner size, when not maximised.
  Bounds bounds;
  bool maximised = false;
};

/// The saved state, if it is sane and would put the title bar on one of the monitors.
[[nodiscard]] std::optional<WindowState> load_window_state(const Folders& folders, std::span<const Bounds> monitors);

/// A maximised window keeps the bounds that were saved before.
void save_window_state(const Folders& folders, const WindowState& state);

}  // namespace shell
