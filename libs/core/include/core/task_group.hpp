#pragma once
// Owns a set of running tasks: listeners, connections, jobs. Nothing is spawned without an owner
// that can cancel it and wait for it.
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>

#include "core/async.hpp"

namespace core {

class TaskGroup {
 public:
  explicit TaskGroup(Executor ex) : ex_(std::move(ex)) {}
  // Tasks are placed by `place` (for instance round a runtime's pinned executors) instead of each
  // going on a strand of `ex`; every executor it gives must run one handler at a time.
  TaskGroup(Executor ex, std::function<Executor()> place) : ex_(std::move(ex)), place_(std::move(place)) {}
  // Cancels the tasks still running. They may end after the group is gone: their ends touch
  // nothing of it.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts t on a strand of its own; it receives the group's cancellation as a terminal signal.
  void spawn(Task<void> t);
  // Starts t on `on`, which must run one handler at a time (a strand, a single-threaded context):
  // what next_executor() gives.
  void spawn(Task<void> t, Executor on);
  // Where the group places its next task; a caller that must make the task's I/O objects first
  // (an accepted socket) asks here, then spawns on it.
  Executor next_executor();
  // Asks every running task to stop (terminal cancellation); tasks spawned later are not affected.
  void cancel();
  // Completes once no task of the group is running.
  Task<void> wait();
  // Cancels, then blocks until no task runs or `limit` has passed; whether none runs. For an owner
  // that ends on a thread its tasks don't need; a task that waits for something cancellation can't
  // reach stops only at its next step, which may come after the limit.
  bool cancel_and_wait(std::chrono::milliseconds limit);
  std::size_t size() const;

 private:
  struct Entry {
    explicit Entry(Executor e) : where(std::move(e)) {}
    Executor where;  // runs one handler at a time
    asio::cancellation_signal signal;
  };
  // What a task's end touches, shared with the tasks so that the group may go before they end.
  struct Running {
    std::mutex m;
    std::condition_variable idle;
    std::list<std::shared_ptr<Entry>> entries;
    std::vector<std::move_only_function<void()>> idle_waiters;
  };
  static void finished(Running& r, std::list<std::shared_ptr<Entry>>::iterator it);

  Executor ex_;
  std::function<Executor()> place_;
  std::shared_ptr<Running> running_ = std::make_shared<Running>();
};

}  // namespace core
