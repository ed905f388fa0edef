#pragma once
// Owns a set of running tasks: listeners, connections, jobs. Nothing is spawned without an owner
// that can cancel it and wait for it.
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>

#include <list>
#include <memory>

#include "core/async.hpp"

namespace core {

class TaskGroup {
 public:
  explicit TaskGroup(Executor ex) : ex_(std::move(ex)) {}
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts t on a strand of its own; it receives the group's cancellation as a terminal signal.
  void spawn(Task<void> t);
  // Asks every running task to stop (terminal cancellation); tasks spawned later are not affected.
  void cancel();
  // Completes once no task of the group is running.
  Task<void> wait();
  std::size_t size() const;

 private:
  struct Entry {
    explicit Entry(asio::strand<Executor> s) : strand(std::move(s)) {}
    asio::strand<Executor> strand;
    asio::cancellation_signal signal;
  };
  void finished(std::list<std::shared_ptr<Entry>>::iterator it);

  Executor ex_;
  mutable std::mutex m_;
  std::list<std::shared_ptr<Entry>> running_;
  std::vector<std::move_only_function<void()>> idle_waiters_;
};

}  // namespace core
