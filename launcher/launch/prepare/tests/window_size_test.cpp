#include "launch/window_size.hpp"

#include <gtest/gtest.h>

namespace {

TEST(NativeWindowSize, LargestCentredWindowInsideTheWorkArea) {
  using G = launch::MonitorGeometry;
  using S = launch::PixelSize;
  struct Case {
    G monitor;
    std::optional<S> size;
  } cases[] = {
      {{0, 0, 1920, 1080, 0, 0, 1920, 1040}, S{1920, 1000}},      // task bar at the bottom
      {{0, 0, 1920, 1080, 0, 40, 1920, 1040}, S{1920, 1000}},     // at the top
      {{0, 0, 1920, 1080, 60, 0, 1860, 1080}, S{1800, 1080}},     // at the left
      {{1920, 0, 2560, 1440, 1920, 0, 2560, 1400}, S{2560, 1360}},  // a monitor right of another
      {{0, 0, 1280, 1024, 0, 0, 1280, 1024}, S{1280, 1024}},
      {{0, 0, 640, 480, 0, 0, 640, 480}, S{640, 480}},            // the smallest accepted
      {{0, 0, 999, 600, 180, 0, 700, 600}, std::nullopt},          // 639 wide once centred: too small
      {{0, 0, 1000, 600, 180, 0, 700, 600}, S{640, 600}},
      {{0, 0, 800, 600, 0, 0, 800, 479}, std::nullopt},
      {{0, 0, 800, 600, -50, -50, 900, 700}, S{800, 600}},         // a work area beyond the monitor
      {{0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = launch::native_window_size(c.monitor);
    EXPECT_EQ(got, c.size) << c.monitor.work_x << "," << c.monitor.work_y << " " << c.monitor.work_width << "x"
                           << c.monitor.work_height;
  }
  EXPECT_EQ(launch::native_window_size(launch::MonitorFn{}), std::nullopt);
  EXPECT_EQ(launch::native_window_size(launch::MonitorFn([] { return std::optional<G>(); })), std::nullopt);
}

}  // namespace
