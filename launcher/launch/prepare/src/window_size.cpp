// The game window's size: the setting, else the primary monitor's.
#include "launch/window_size.hpp"

#include <algorithm>

#include "core/log.hpp"

namespace launch {

namespace {

constinit core::log::Target kGravlinLog{"gravlin"};

}  // namespace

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

std::optional<PixelSize> game_window_size(std::optional<PixelSize> window_size, bool native_resolution,
                                          const MonitorFn& primary_monitor) {
  if (window_size) return window_size;
  if (!native_resolution) return std::nullopt;
  auto size = native_window_size(primary_monitor);
  if (size)
    kGravlinLog->debug("Native window size: {}x{}", size->width, size->height);
  else
    kGravlinLog->warn("Could not read the monitor size; using the default window size");
  return size;
}

}  // namespace launch
