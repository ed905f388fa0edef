#pragma once
// The asynchronous runtime and its primitives: C++20 coroutines on Boost.Asio.
#include <atomic>
#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace core {

namespace asio = boost::asio;

// A completion handler turned into a callable that posts it to its own executor.
template <class Handler>
std::move_only_function<void()> resumer(Handler&& h) {
  // Untracked: whoever resumes the waiter holds no claim on the waiter's executor afterwards.
  auto ex = asio::prefer(asio::get_associated_executor(h), asio::execution::outstanding_work.untracked);
  return [ex, h = std::forward<Handler>(h)]() mutable { asio::post(ex, std::move(h)); };
}
using Executor = asio::any_io_executor;
template <class T = void>
using Task = asio::awaitable<T, Executor>;
inline constexpr auto use_task = asio::use_awaitable_t<Executor>{};

// The process's blocking pool: hashing, password checks, big copies. Created on first use.
asio::thread_pool& blocking_pool();

// Runs fn on the blocking pool and resumes the caller on its own executor with fn's result.
// An exception thrown by fn is rethrown in the caller. Blocking work can't be interrupted, so the
// caller's cancellation is not passed on to it. Once the caller's continuation is posted, the
// blocking thread touches nothing of the caller's executor (its handle is untracked), so a runtime
// may be destroyed as soon as the caller has finished.
template <class F>
auto on_blocking(F fn) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  using Slot = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
  Slot result{};
  std::exception_ptr failure;
  // Set by the blocking thread once it holds no copy of the caller's executor any more. The
  // caller may be resumed before that; it waits for the flag so that it can't finish, and let its
  // runtime (and a strand's service) be destroyed, while a copy is still alive elsewhere.
  std::atomic<bool> released{false};
  // The initiation captures references only: g++ 12 destroys non-trivial temporaries of a co_await
  // expression twice.
  co_await asio::async_initiate<decltype(use_task), void()>(
      [&fn, &result, &failure, &released](auto handler) {
        asio::post(blocking_pool(), [&fn, &result, &failure, &released, h = std::move(handler)]() mutable {
          try {
            if constexpr (std::is_void_v<R>) {
              fn();
              result = true;
            } else {
              result.emplace(fn());
            }
          } catch (...) {
            failure = std::current_exception();
          }
          {
            auto ex = asio::prefer(asio::get_associated_executor(h), asio::execution::outstanding_work.untracked);
            asio::post(ex, std::move(h));
          }
          // The last touch of the caller's frame.
          released.store(true, std::memory_order_release);
        });
      },
      use_task);
  while (!released.load(std::memory_order_acquire)) std::this_thread::yield();
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

// The runtime of long commands and background jobs: a thread pool of its own.
class Runtime {
 public:
  explicit Runtime(std::size_t threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor() { return pool_.get_executor(); }
  asio::thread_pool& pool() { return pool_; }
  // An executor whose handlers all run on one and the same thread: the runtime keeps, beside its
  // pool, as many single-threaded I/O contexts as the pool has threads. They are made all
  // together by the first call (a proxy's listener asks before its first client), so that a
  // runtime that never relays costs no thread for them and handing one out later needs no
  // descriptor. Each call gives the first of them whose
  // thread still keeps up (core/first_fit.hpp), so a light load shares one thread. A task that
  // runs on one, with the sockets and timers made from its executor, never hands a completion to
  // another thread: for I/O-bound work such as a relayed connection, where waking another thread
  // for each completion costs more than the work.
  Executor pinned_executor();
  void stop();
  void join();

 private:
  struct Pinned;
  Pinned* pinned();
  std::size_t threads_;
  asio::thread_pool pool_;
  std::mutex pinned_m_;  // guards pinned_ and stopped_
  std::unique_ptr<Pinned> pinned_;
  std::atomic<Pinned*> pinned_made_{nullptr};  // set once pinned_ is made, for the calls after
  bool stopped_ = false;
};

// A first-come-first-served counting semaphore. Tasks acquire with co_await; plain threads with
// acquire_blocking(). Both kinds of waiter stand in one queue, so arrival order decides.
class FifoSemaphore {
 public:
  explicit FifoSemaphore(std::size_t permits) : available_(permits) {}
  FifoSemaphore(const FifoSemaphore&) = delete;
  FifoSemaphore& operator=(const FifoSemaphore&) = delete;

  class Permit {
   public:
    Permit() = default;
    explicit Permit(FifoSemaphore* owner) : owner_(owner) {}
    Permit(Permit&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)) {}
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        release();
        owner_ = std::exchange(o.owner_, nullptr);
      }
      return *this;
    }
    ~Permit() { release(); }
    void release() {
      if (owner_) std::exchange(owner_, nullptr)->release_one();
    }
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    FifoSemaphore* owner_ = nullptr;
  };

  Task<Permit> acquire();
  Permit acquire_blocking();
  std::optional<Permit> try_acquire();
  std::size_t available() const;
  std::size_t waiting() const;

 private:
  struct BlockingWaiter {
    std::condition_variable cv;
    bool granted = false;
  };
  struct Waiter {
    std::move_only_function<void()> resume;  // set for a task: posts its continuation
    BlockingWaiter* blocking = nullptr;             // set for a plain thread
  };
  void release_one();

  mutable std::mutex m_;
  std::size_t available_;
  std::deque<Waiter> queue_;
};

// The state lock: one holder at a time, served in arrival order.
class AsyncMutex {
 public:
  using Guard = FifoSemaphore::Permit;
  AsyncMutex() : sem_(1) {}
  Task<Guard> lock() { return sem_.acquire(); }
  Guard lock_blocking() { return sem_.acquire_blocking(); }
  std::optional<Guard> try_lock() { return sem_.try_acquire(); }
  std::size_t waiting() const { return sem_.waiting(); }

 private:
  FifoSemaphore sem_;
};

// A value guarded by an AsyncMutex: the value is reachable only through a held lock.
template <class T>
class Locked {
 public:
  class Access {
   public:
    Access(AsyncMutex::Guard g, T* v) : guard_(std::move(g)), value_(v) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    AsyncMutex::Guard guard_;
    T* value_;
  };

  template <class... A>
  explicit Locked(A&&... args) : value_(std::forward<A>(args)...) {}
  Task<Access> lock() { co_return Access(co_await mutex_.lock(), &value_); }
  Access lock_blocking() { return Access(mutex_.lock_blocking(), &value_); }

 private:
  AsyncMutex mutex_;
  T value_;
};

// Set once, awaited by any number of tasks or threads; waiting after it is set returns at once.
class OneTimeEvent {
 public:
  void set();
  bool is_set() const;
  Task<void> wait();
  void wait_blocking();

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool set_ = false;
  std::vector<std::move_only_function<void()>> waiters_;
};

// A counting limit that coroutines wait on; an alias with the name the build library uses.
using CountingLimit = FifoSemaphore;

}  // namespace core
