// The game window's size from the primary monitor.
#include "launch/window_size.hpp"

#include <algorithm>

namespace launch {

std::optional<PixelSize> native_window_size(const MonitorGeometry& m) {
  // Per axis: the work area's inset from the monitor's edge, and the largest extent around the
  // monitor's centre that stays inside the work area.
  auto axis = [](long long monitor_pos, long long monitor_size, long long work_pos, long long work_size) {
    const long long offset = std::max(0LL, work_pos - monitor_pos);
    const long long a = std::max(0LL, monitor_size - 2 * offset);
    const long long b = std::max(0LL, 2 * (offset + work_size) - monitor_size);
    const long long c = std::max(0LL, work_size);
    return std::min({a, b, c});
  };
  const long long width = axis(m.x, m.width, m.work_x, m.work_width);
  const long long height = axis(m.y, m.height, m.work_y, m.work_height);
  if (width <= 639 || height <= 479) return std::nullopt;
  return PixelSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

std::optional<PixelSize> native_window_size(const MonitorFn& primary_monitor) {
  if (!primary_monitor) return std::nullopt;
  auto monitor = primary_monitor();
  if (!monitor) return std::nullopt;
  return native_window_size(*monitor);
}

}  // namespace launch
