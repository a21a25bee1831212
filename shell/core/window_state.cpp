/*
 * Remembers the window's bounds and maximised flag in a JSON file between runs. Loading is all or
 * nothing: one missing or implausible number, or a place off the monitors, gives no state. Saving
 * ignores write errors.
 */
#include "shell/core/window_state.hpp"

#include "tvq/foundation/json.hpp"

namespace shell {
namespace {

constexpr int min_width = 480;
constexpr int min_height = 360;
constexpr int max_extent = 10'000;
constexpr int side_margin = 100;
constexpr int bottom_margin = 50;

Json read_saved(const Folders& folders) {
  const auto contents = tvq::platform::read_file(folders.window_state_path());
  auto saved = contents ? tvq::json::parse(*contents) : std::nullopt;
  return saved && saved->is_object() ? std::move(*saved) : Json::object();
}

std::optional<int> integer(const Json& object, std::string_view key) {
  TVQ_TRY(value, tvq::json::as_i64(tvq::json::member(object, key)));
  // Checked before the cast, which would otherwise turn a huge number into a different, plausible
  // one.
  if (!std::in_range<int>(value)) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

std::optional<WindowState> load_window_state(const Folders& folders, std::span<const Bounds> monitors) {
  const Json saved = read_saved(folders);
  TVQ_TRY(x, integer(saved, "x"));
  TVQ_TRY(y, integer(saved, "y"));
  TVQ_TRY(width, integer(saved, "w"));
  TVQ_TRY(height, integer(saved, "h"));
  if (width < min_width || width > max_extent || height < min_height || height > max_extent) return std::nullopt;

  // On a 1920 by 1080 monitor at 0,0, x may run from -99 to 1819 and y from 0 to 1030. One monitor
  // that fits is enough; with none listed, nothing is reachable.
  const bool reachable = std::ranges::any_of(monitors, [&](const Bounds& monitor) {
    return x > monitor.x - side_margin && x < monitor.x + monitor.width - side_margin && y >= monitor.y &&
           y <= monitor.y + monitor.height - bottom_margin;
  });
  if (!reachable) return std::nullopt;
  return WindowState{{x, y, width, height}, tvq::json::member(saved, "max") == true};
}

void save_window_state(const Folders& folders, const WindowState& state) {
  const auto& [x, y, width, height] = state.bounds;
  // If nothing was saved before, a maximised window writes only "max", and loading then gives no
  // state for want of "x".
  Json saved = state.maximised ? read_saved(folders) : Json{{"x", x}, {"y", y}, {"w", width}, {"h", height}};
  saved["max"] = state.maximised;
  if (make_private_folder(folders.app_data())) (void)write_file(folders.window_state_path(), tvq::json::dump(saved));
}

}  // namespace shell
