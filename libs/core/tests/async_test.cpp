#include "core/async.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "test_support/run_task.hpp"

using namespace std::chrono_literals;
using core::AsyncMutex;
using core::Task;
using test_support::run_task;

namespace {

// Polls a condition on a short timer with a hard deadline (no blind sleeps).
void wait_until(const std::function<bool()>& cond) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!cond()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "condition never held";
    std::this_thread::yield();
  }
}

}  // namespace

TEST(AsyncMutex, ServesTasksAndBlockingCallersInArrivalOrder) {
  core::Runtime rt(4);
  AsyncMutex mutex;
  std::mutex order_m;
  std::vector<int> order;
  auto record = [&](int who) {
    std::lock_guard l(order_m);
    order.push_back(who);
  };

  auto held = mutex.lock_blocking();
  std::vector<std::future<void>> tasks;
  std::vector<std::thread> threads;
  // Six waiters, alternating kinds; each is queued before the next arrives.
  for (int who = 1; who <= 6; ++who) {
    if (who % 3 == 0) {
      threads.emplace_back([&, who] {
        auto g = mutex.lock_blocking();
        record(who);
      });
    } else {
      tasks.push_back(boost::asio::co_spawn(
          rt.executor(),
          [&, who]() -> Task<void> {
            auto g = co_await mutex.lock();
            record(who);
          },
          boost::asio::use_future));
    }
    wait_until([&] { return mutex.waiting() == static_cast<std::size_t>(who); });
  }
  held.release();
  for (auto& f : tasks) ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST(AsyncMutex, NoWaiterIsLostUnderContention) {
  core::Runtime rt(8);
  AsyncMutex mutex;
  long counter = 0;  // guarded by mutex only: a lost exclusion shows as a wrong total (or a TSan report)
  constexpr int tasks = 64, rounds = 200, threads = 4;
  std::vector<std::future<void>> futures;
  for (int t = 0; t < tasks; ++t) {
    futures.push_back(boost::asio::co_spawn(
        rt.executor(),
        [&]() -> Task<void> {
          for (int i = 0; i < rounds; ++i) {
            auto g = co_await mutex.lock();
            ++counter;
          }
        },
        boost::asio::use_future));
  }
  std::vector<std::thread> blockers;
  for (int t = 0; t < threads; ++t)
    blockers.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) {
        auto g = mutex.lock_blocking();
        ++counter;
      }
    });
  for (auto& f : futures) ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
  for (auto& b : blockers) b.join();
  auto g = mutex.lock_blocking();
  EXPECT_EQ(counter, long{tasks + threads} * rounds);
}

TEST(CountingLimit, CapsConcurrencyAndPassesPermitsOn) {
  core::Runtime rt(8);
  core::CountingLimit limit(3);
  std::atomic<int> inside{0}, peak{0};
  std::vector<std::future<void>> futures;
  for (int t = 0; t < 40; ++t) {
    futures.push_back(boost::asio::co_spawn(
        rt.executor(),
        [&]() -> Task<void> {
          auto permit = co_await limit.acquire();
          int now = ++inside;
          int p = peak.load();
          while (now > p && !peak.compare_exchange_weak(p, now)) {
          }
          boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 1ms);
          co_await timer.async_wait(core::use_task);
          --inside;
        },
        boost::asio::use_future));
  }
  for (auto& f : futures) ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(peak.load(), 3);
  EXPECT_EQ(limit.available(), 3u);
}

TEST(OneTimeEvent, WakesEarlyAndLateWaiters) {
  core::Runtime rt(2);
  core::OneTimeEvent ready;
  auto early = boost::asio::co_spawn(rt.executor(), ready.wait(), boost::asio::use_future);
  std::thread blocking([&] { ready.wait_blocking(); });
  EXPECT_EQ(early.wait_for(20ms), std::future_status::timeout);
  EXPECT_FALSE(ready.is_set());
  ready.set();
  ready.set();  // a second set changes nothing
  EXPECT_EQ(early.wait_for(10s), std::future_status::ready);
  blocking.join();
  run_task(rt.executor(), ready.wait(), 10s);  // after the fact: returns at once
  EXPECT_TRUE(ready.is_set());
}

Task<std::pair<bool, bool>> where_it_ran(boost::asio::thread_pool::executor_type pool_ex) {
  auto [on_runtime_inside, value] =
      co_await core::on_blocking([pool_ex] { return std::make_pair(pool_ex.running_in_this_thread(), 42); });
  co_return std::make_pair(!on_runtime_inside && value == 42, pool_ex.running_in_this_thread());
}

TEST(OnBlocking, RunsOffTheRuntimeAndResumesOnIt) {
  core::Runtime rt(2);
  auto result = run_task(rt.executor(), where_it_ran(rt.pool().get_executor()));
  EXPECT_TRUE(result.first) << "the function ran on the runtime instead of the blocking pool";
  EXPECT_TRUE(result.second) << "the caller did not resume on the runtime";
  EXPECT_THROW(run_task(rt.executor(), core::on_blocking([]() -> int { throw std::runtime_error("boom"); })),
               std::runtime_error);
}

Task<std::size_t> length_on_blocking(std::string text) {
  // The function is a named local: g++ 12 also double-destroys a capturing lambda written inside
  // the co_await expression itself.
  auto measure = [s = std::move(text)] { return s.size(); };
  co_return co_await core::on_blocking(std::move(measure));
}

TEST(OnBlocking, FunctionWithOwnedStateIsDestroyedOnce) {
  // A capture that owns memory: a double destruction shows under the address sanitizer.
  core::Runtime rt(2);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(run_task(rt.executor(), length_on_blocking(std::string(200, 'x'))), 200u);
}

namespace {
std::size_t threads_of_this_process() {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.is_directory() ? 1 : 0;
  return n;
}
}  // namespace

// A runtime pays for its pinned threads only once something asks for one of them (a tool that only
// checks files never does); then it makes them all, and they run what they are given.
TEST(Runtime, PinnedThreadsAreMadeByTheFirstAsk) {
  // A thread made and ended first, so a sanitizer's own helper thread (made with the process's first
  // thread) is already counted in `before`.
  std::thread([] {}).join();
  const auto before = threads_of_this_process();
  {
    core::Runtime runtime(3);
    EXPECT_EQ(threads_of_this_process(), before + 3);
    auto on = runtime.pinned_executor();
    EXPECT_EQ(threads_of_this_process(), before + 6);
    auto ran = boost::asio::post(on, boost::asio::use_future([] { return std::this_thread::get_id(); }));
    EXPECT_NE(ran.get(), std::this_thread::get_id());
  }
}
