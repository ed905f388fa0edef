#pragma once
// The game window's size: the primary monitor as the desktop reports it, and the size a launch
// names to the runner and composes the loading screen for.
#include <functional>
#include <optional>

#include "launch/loading_screen.hpp"

namespace launch {

// The primary monitor as the desktop reports it, in physical pixels.
struct MonitorGeometry {
  int x = 0, y = 0, width = 0, height = 0;                     // the whole monitor
  int work_x = 0, work_y = 0, work_width = 0, work_height = 0;  // its work area
};
// None when there is no primary monitor or it can't be read.
using MonitorFn = std::function<std::optional<MonitorGeometry>()>;

// The largest window that, centred on the monitor, stays inside its work area; none below 640x480.
std::optional<PixelSize> native_window_size(const MonitorGeometry& monitor);
std::optional<PixelSize> native_window_size(const MonitorFn& primary_monitor);

// The size the loading screen is composed for when the launch names no window size to the runner.
inline constexpr PixelSize kDefaultGameWindowSize{1280, 720};

// The window size the launch names to the runner: the chosen window size, else with native
// resolution on native_window_size of the primary monitor (a warning when there is none); none:
// the runner's own default, with the loading screen at kDefaultGameWindowSize.
std::optional<PixelSize> game_window_size(std::optional<PixelSize> window_size, bool native_resolution,
                                          const MonitorFn& primary_monitor);

}  // namespace launch
