#include "core/task_group.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <atomic>

#include "test_support/run_task.hpp"

using namespace std::chrono_literals;

namespace {

// A coroutine with its state in parameters: a lambda coroutine would outlive its captures.
core::Task<void> sleeper(std::atomic<int>& started, std::atomic<int>& cancelled) {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, 1h);
  ++started;
  auto [ec] = co_await t.async_wait(boost::asio::as_tuple(core::use_task));
  if (ec == boost::asio::error::operation_aborted) ++cancelled;
}

}  // namespace

TEST(TaskGroup, CancelStopsRunningTasksAndWaitReturnsWhenAllEnded) {
  core::Runtime rt(4);
  core::TaskGroup group(rt.executor());
  std::atomic<int> cancelled{0}, started{0};
  for (int i = 0; i < 5; ++i) {
    group.spawn(sleeper(started, cancelled));
  }
  while (started.load() < 5) std::this_thread::yield();
  EXPECT_EQ(group.size(), 5u);
  group.cancel();
  test_support::run_task(rt.executor(), group.wait(), 10s);
  EXPECT_EQ(cancelled.load(), 5);
  EXPECT_EQ(group.size(), 0u);
  // An empty group is idle at once.
  test_support::run_task(rt.executor(), group.wait(), 10s);
}
