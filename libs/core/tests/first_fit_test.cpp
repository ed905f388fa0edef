#include "core/first_fit.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <thread>

#include "core/async.hpp"

using namespace std::chrono_literals;
using core::FirstFitPlacer;

namespace {

// Threads whose CPU time the test sets by hand.
struct FakeThreads {
  std::vector<std::int64_t> cpu;
  int reads = 0;
  std::function<std::int64_t(std::size_t)> reader() {
    return [this](std::size_t i) {
      ++reads;
      return cpu[i];
    };
  }
  // Thread i worked for `share` of the time d.
  void work(std::size_t i, double share, FirstFitPlacer::Clock::duration d) {
    cpu[i] += std::int64_t(share * double(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()));
  }
};

}  // namespace

TEST(FirstFitPlacer, LightLoadStaysOnTheFirstThreadAndABurstSpreadsAFewAtATime) {
  auto t = FirstFitPlacer::Clock::time_point{} + 1h;
  FirstFitPlacer placer(3, t);
  FakeThreads threads{{0, 0, 0}};
  auto cpu = threads.reader();

  // Idle threads, connections spaced wider than a look: all on thread 0, however many.
  for (int k = 0; k < 50; ++k) {
    t += 3ms;
    threads.work(0, 0.3, 3ms);
    EXPECT_EQ(placer.pick(t, cpu), 0u) << "connection " << k;
  }
  // A burst within one look: thread 0 takes its share, then the next one.
  t += 3ms;
  threads.work(0, 0.3, 3ms);
  std::vector<std::size_t> burst;
  for (unsigned k = 0; k < 2 * FirstFitPlacer::burst + 1; ++k) burst.push_back(placer.pick(t, cpu));
  for (unsigned k = 0; k < burst.size(); ++k) EXPECT_EQ(burst[k], k / FirstFitPlacer::burst) << "connection " << k;
  // The CPU clocks are read once a look, not once a connection.
  EXPECT_EQ(threads.reads, 51 * 3);
}

TEST(FirstFitPlacer, BusyThreadsAreSkippedAndTheLeastLoadedTakesWhatNoneKeepsUpWith) {
  auto t = FirstFitPlacer::Clock::time_point{} + 1h;
  FirstFitPlacer placer(3, t);
  FakeThreads threads{{0, 0, 0}};
  auto cpu = threads.reader();

  struct Step {
    double busy0, busy1, busy2;
    std::size_t expected;
  };
  const Step steps[] = {
      {0.9, 0.2, 0.0, 1},  // thread 0 is saturated: the next that keeps up
      {0.9, 0.8, 0.1, 2},
      {0.5, 0.8, 0.1, 0},  // half busy still counts as keeping up
      {0.9, 0.7, 0.6, 2},  // none keeps up: the least loaded
      {0.6, 0.9, 0.7, 0},
  };
  for (const auto& s : steps) {
    t += 4ms;
    threads.work(0, s.busy0, 4ms);
    threads.work(1, s.busy1, 4ms);
    threads.work(2, s.busy2, 4ms);
    EXPECT_EQ(placer.pick(t, cpu), s.expected) << s.busy0 << " " << s.busy1 << " " << s.busy2;
  }
  // Within that look, what the least loaded was handed counts against it: the others get turns.
  std::vector<int> handed(3, 0);
  for (unsigned k = 0; k < 3 * FirstFitPlacer::burst; ++k) ++handed[placer.pick(t, cpu)];
  for (int n : handed) EXPECT_GT(n, 0);
}

TEST(FirstFitPlacer, PinnedExecutorsOfAnIdleRuntimeShareOneThread) {
  core::Runtime runtime(4);
  auto thread_of = [](core::Executor ex) {
    return boost::asio::post(ex, boost::asio::use_future([] { return std::this_thread::get_id(); })).get();
  };
  const auto first = thread_of(runtime.pinned_executor());
  EXPECT_EQ(thread_of(runtime.pinned_executor()), first);
  EXPECT_EQ(thread_of(runtime.pinned_executor()), first);
}
