#pragma once
// The per-item tasks of one check: all started at once, each on a strand of its own, awaited one by
// one in start order. When the caller stops early it cancels the rest and waits for them, so no
// task outlives the call: a cancelled task stops at its next step.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/async.hpp"

namespace qxbuildtool::detail {

struct TaskSlot {
  explicit TaskSlot(core::Executor ex, std::string name) : item(std::move(name)), strand(boost::asio::make_strand(ex)) {}
  std::string item;  // what the task checks, for the error of an abnormal end
  boost::asio::strand<core::Executor> strand;
  boost::asio::cancellation_signal signal;
  core::OneTimeEvent done;
  std::exception_ptr failure;
};

class TaskSet {
 public:
  explicit TaskSet(core::Executor ex) : ex_(std::move(ex)) {}
  // Should the caller itself be dropped, its tasks are asked to stop.
  ~TaskSet() { cancel(); }
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;

  void reserve(std::size_t n) { slots_.reserve(n); }

  void start(std::string item, core::Task<void> task) {
    auto slot = std::make_shared<TaskSlot>(ex_, std::move(item));
    boost::asio::co_spawn(slot->strand, std::move(task),
                          boost::asio::bind_cancellation_slot(slot->signal.slot(), [slot](std::exception_ptr e) {
                            slot->failure = e;
                            slot->done.set();
                          }));
    slots_.push_back(std::move(slot));
  }

  const std::vector<std::shared_ptr<TaskSlot>>& slots() const { return slots_; }

  void cancel() {
    for (const auto& s : slots_) {
      if (s->done.is_set()) continue;
      // Cancellation signals are not thread-safe: emit on the task's own strand.
      boost::asio::dispatch(s->strand, [s] { s->signal.emit(boost::asio::cancellation_type::terminal); });
    }
  }

  core::Task<void> wait_all() {
    for (const auto& s : slots_) co_await s->done.wait();
  }

 private:
  core::Executor ex_;
  std::vector<std::shared_ptr<TaskSlot>> slots_;
};

// The text of a task's abnormal end.
inline std::string failure_text(const TaskSlot& slot) {
  try {
    std::rethrow_exception(slot.failure);
  } catch (const std::exception& e) {
    return "The check of " + slot.item + " ended abnormally: " + e.what();
  } catch (...) {
    return "The check of " + slot.item + " ended abnormally";
  }
}

}  // namespace qxbuildtool::detail
