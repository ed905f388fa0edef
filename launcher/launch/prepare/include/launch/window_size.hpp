#pragma once
// The game window's size: the primary monitor as the desktop reports it, and the largest window
// that fits it.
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

}  // namespace launch
