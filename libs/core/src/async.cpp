/*
 * Runs coroutines on two kinds of threads and gives them two primitives that tasks and plain
 * threads can wait on alike. A Runtime owns a shared pool and, from the first pinned_executor()
 * call, a set of single-threaded contexts among which a placer spreads the callers. FifoSemaphore
 * and OneTimeEvent keep their state under a mutex and store waiting tasks as callbacks, which they
 * run after letting the mutex go, since a resumed task may call straight back in.
 */
#include "core/async.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "core/first_fit.hpp"

namespace core {
namespace {

// hardware_concurrency() may return 0 when the count is unknown; a pool must still get threads.
std::size_t default_threads() {
  auto n = std::thread::hardware_concurrency();
  return n == 0 ? 4 : n;
}

}  // namespace

asio::thread_pool& blocking_pool() {
  static asio::thread_pool pool(default_threads());
  return pool;
}

// The entries at one index of contexts, threads and clocks belong together. Each context has one
// thread, so its handlers never run at the same time as one another.
struct Runtime::Pinned {
  explicit Pinned(std::size_t n) : placer(n, std::chrono::steady_clock::now()) {
    for (std::size_t i = 0; i < n; ++i) {
      contexts.push_back(std::make_unique<asio::io_context>(1));
      // Without the guard run() would return as soon as its context had nothing to do, ending the
      // thread before its first task.
      work.push_back(asio::make_work_guard(*contexts.back()));
      // A timer makes the context set up its reactor now, not with its first socket (which may
      // come when no descriptor is left).
      asio::steady_timer warm(*contexts.back());
    }
    for (auto& c : contexts) {
      threads.emplace_back([ctx = c.get()] { ctx->run(); });
      clockid_t clock{};
      clocks.push_back(pthread_getcpuclockid(threads.back().native_handle(), &clock) == 0 ? std::optional(clock)
                                                                                           : std::nullopt);
    }
  }
  // The guards keep run() going, so join() without stop() before it would wait for good.
  ~Pinned() {
    stop();
    join();
  }
  void stop() {
    for (auto& c : contexts) c->stop();
  }
  void join() {
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }
  std::size_t pick() {
    // A clock that is missing or can't be read gives 0, so the placer still gets an answer for
    // that thread.
    const auto cpu_ns = [this](std::size_t i) -> std::int64_t {
      timespec ts{};
      if (!clocks[i] || clock_gettime(*clocks[i], &ts) != 0) return 0;
      return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    };
    std::lock_guard lock(m);
    return placer.pick(std::chrono::steady_clock::now(), cpu_ns);
  }
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  std::vector<std::optional<clockid_t>> clocks;  // each thread's CPU-time clock
  std::mutex m;                                  // guards the placer
  FirstFitPlacer placer;
};

Runtime::Runtime(std::size_t threads) : threads_(threads == 0 ? default_threads() : threads), pool_(threads_) {}
Runtime::~Runtime() {
  // Handlers on the pool may still use the pinned contexts, so the pool has ended before those are
  // destroyed.
  stop();
  pool_.join();
  std::lock_guard lock(pinned_m_);
  pinned_.reset();
}
// Later calls skip the mutex: the release store publishes the finished set to the acquire load.
// Among several first callers the mutex lets one build it.
Runtime::Pinned* Runtime::pinned() {
  if (Pinned* made = pinned_made_.load(std::memory_order_acquire)) return made;
  std::lock_guard lock(pinned_m_);
  if (!pinned_) {
    pinned_ = std::make_unique<Pinned>(threads_);
    // A stop() that came before the set existed must reach it too, or its threads would never end.
    if (stopped_) pinned_->stop();
    pinned_made_.store(pinned_.get(), std::memory_order_release);
  }
  return pinned_.get();
}
Executor Runtime::pinned_executor() {
  Pinned* p = pinned();
  return p->contexts[p->pick()]->get_executor();
}
void Runtime::stop() {
  {
    std::lock_guard lock(pinned_m_);
    stopped_ = true;
    if (pinned_) pinned_->stop();
  }
  pool_.stop();
}
void Runtime::join() {
  pool_.join();
  std::lock_guard lock(pinned_m_);
  if (pinned_) pinned_->join();
}

Task<FifoSemaphore::Permit> FifoSemaphore::acquire() {
  co_await asio::async_initiate<decltype(use_task), void()>(
      [this](auto handler) {
        std::unique_lock lock(m_);
        if (available_ > 0 && queue_.empty()) {
          --available_;
          lock.unlock();
          resumer(std::move(handler))();
          return;
        }
        queue_.push_back(Waiter{resumer(std::move(handler)), nullptr});
      },
      use_task);
  co_return Permit(this);
}

FifoSemaphore::Permit FifoSemaphore::acquire_blocking() {
  std::unique_lock lock(m_);
  // A newcomer takes a permit only when nobody is queued. As waiters queue only when none is free,
  // available_ stays 0 while anyone waits.
  if (available_ > 0 && queue_.empty()) {
    --available_;
    return Permit(this);
  }
  BlockingWaiter me;
  queue_.push_back(Waiter{{}, &me});
  me.cv.wait(lock, [&] { return me.granted; });
  return Permit(this);
}

std::optional<FifoSemaphore::Permit> FifoSemaphore::try_acquire() {
  std::lock_guard lock(m_);
  if (available_ > 0 && queue_.empty()) {
    --available_;
    return Permit(this);
  }
  return std::nullopt;
}

std::size_t FifoSemaphore::available() const {
  std::lock_guard lock(m_);
  return available_;
}

std::size_t FifoSemaphore::waiting() const {
  std::lock_guard lock(m_);
  return queue_.size();
}

void FifoSemaphore::release_one() {
  std::unique_lock lock(m_);
  if (queue_.empty()) {
    ++available_;
    return;
  }
  // The permit passes straight to the first waiter, so no late arrival can overtake it.
  Waiter next = std::move(queue_.front());
  queue_.pop_front();
  if (next.blocking) {
    // Done under the lock: the waiter lives on the blocked thread's stack and may be gone once
    // that thread sees granted.
    next.blocking->granted = true;
    next.blocking->cv.notify_one();
    return;
  }
  lock.unlock();
  next.resume();
}

void OneTimeEvent::set() {
  std::vector<std::move_only_function<void()>> ready;
  {
    std::lock_guard lock(m_);
    if (set_) return;
    set_ = true;
    // Waiters are taken out under the lock, so each runs once; a wait() that comes later finds
    // set_ true and resumes at once.
    ready.swap(waiters_);
  }
  cv_.notify_all();
  for (auto& r : ready) r();
}

bool OneTimeEvent::is_set() const {
  std::lock_guard lock(m_);
  return set_;
}

Task<void> OneTimeEvent::wait() {
  co_await asio::async_initiate<decltype(use_task), void()>(
      [this](auto handler) {
        std::unique_lock lock(m_);
        if (set_) {
          lock.unlock();
          resumer(std::move(handler))();
          return;
        }
        waiters_.push_back(resumer(std::move(handler)));
      },
      use_task);
}

void OneTimeEvent::wait_blocking() {
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return set_; });
}

}  // namespace core
