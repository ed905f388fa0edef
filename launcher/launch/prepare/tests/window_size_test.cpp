#include "launch/window_size.hpp"

#include <gtest/gtest.h>

#include "test_support/log_capture.hpp"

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

// The size the launch names to the runner, and the loading screen's when it names none.
TEST(LoadingScreenSize, GameWindowSizeComesFromTheSettingThenTheMonitor) {
  using G = launch::MonitorGeometry;
  using S = launch::PixelSize;
  const S set{1600, 900}, fallback{1280, 720};
  const launch::MonitorFn monitor = [] { return std::optional<G>(G{0, 0, 2560, 1440, 0, 0, 2560, 1440}); };
  // The window stays clear of the task bar, centred: 40 pixels off the bottom cost 80 of height.
  const launch::MonitorFn with_task_bar = [] { return std::optional<G>(G{0, 0, 2560, 1440, 0, 0, 2560, 1400}); };
  const launch::MonitorFn too_small = [] { return std::optional<G>(G{0, 0, 800, 600, 0, 0, 800, 479}); };
  const launch::MonitorFn unreadable = [] { return std::optional<G>(); };
  test_support::LogCapture log("gravlin");

  EXPECT_EQ(launch::game_window_size(set, true, monitor), set);
  EXPECT_EQ(launch::game_window_size(set, false, unreadable), set);
  EXPECT_EQ(launch::game_window_size(std::nullopt, true, monitor), (S{2560, 1440}));
  EXPECT_EQ(launch::game_window_size(std::nullopt, true, with_task_bar), (S{2560, 1360}));
  EXPECT_EQ(log.count(spdlog::level::debug, "Native window size: 2560x1360"), 1u);
  // None: the runner picks its own size and the loading screen is composed for the default.
  EXPECT_EQ(launch::game_window_size(std::nullopt, false, monitor), std::nullopt);
  EXPECT_EQ(log.count(spdlog::level::warn, "Could not read the monitor size; using the default window size"), 0u);
  EXPECT_EQ(launch::game_window_size(std::nullopt, true, unreadable), std::nullopt);
  EXPECT_EQ(launch::game_window_size(std::nullopt, true, too_small), std::nullopt);
  EXPECT_EQ(launch::game_window_size(std::nullopt, true, launch::MonitorFn{}), std::nullopt);
  EXPECT_EQ(log.count(spdlog::level::warn, "Could not read the monitor size; using the default window size"), 3u);
  EXPECT_EQ(launch::kDefaultGameWindowSize, fallback);
}

}  // namespace
