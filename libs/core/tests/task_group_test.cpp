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

namespace {

// Ends only when `go` is set: cancellation can't reach a task waiting for an event.
core::Task<void> deaf(std::atomic<int>& started, core::OneTimeEvent& go) {
  ++started;
  co_await go.wait();
}

}  // namespace

TEST(TaskGroup, CancelAndWaitEndsTheTasksOrGivesUpAtItsLimit) {
  core::Runtime rt(2);
  std::atomic<int> started{0}, cancelled{0};
  core::OneTimeEvent go;
  {
    core::TaskGroup group(rt.executor());
    group.spawn(sleeper(started, cancelled));
    EXPECT_TRUE(group.cancel_and_wait(10s));
    EXPECT_EQ(group.size(), 0u);

    group.spawn(deaf(started, go));
    while (started.load() < 2) std::this_thread::yield();
    EXPECT_FALSE(group.cancel_and_wait(0ms));
    EXPECT_EQ(group.size(), 1u);
  }
  // The group is gone before its last task ends: that end touches nothing of it (the sanitizers
  // see it when it does). The pool then runs out of work once every task's end has run.
  go.set();
  rt.pool().join();
}
