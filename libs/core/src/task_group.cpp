/*
 * Runs coroutines as a group that can be cancelled and waited for together. spawn() adds an entry
 * to the shared Running state, and the completion handler removes it through finished(), which
 * wakes the waiters when none are left. The handlers share ownership of that state, so tasks may
 * outlive the group, whose destructor cancels without waiting.
 */
#include "core/task_group.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/dispatch.hpp>

namespace core {

TaskGroup::~TaskGroup() { cancel(); }

void TaskGroup::spawn(Task<void> t) { spawn(std::move(t), next_executor()); }

Executor TaskGroup::next_executor() {
  if (place_) return place_();
  return asio::make_strand(ex_);
}

void TaskGroup::spawn(Task<void> t, Executor on) {
  std::list<std::shared_ptr<Entry>>::iterator it;
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(running_->m);
    entry = std::make_shared<Entry>(std::move(on));
    // Listed before the task starts, so a waiter can't find the group empty in between. The list
    // iterator stays valid while other entries come and go.
    it = running_->entries.insert(running_->entries.end(), entry);
  }
  asio::co_spawn(entry->where, std::move(t),
                 asio::bind_cancellation_slot(entry->signal.slot(),
                                              [running = running_, it, entry](std::exception_ptr) { finished(*running, it); }));
}

void TaskGroup::cancel() {
  std::lock_guard lock(running_->m);
  for (auto& e : running_->entries) {
    // Cancellation signals are not thread-safe: emit where the task runs.
    asio::dispatch(e->where, [e] { e->signal.emit(asio::cancellation_type::terminal); });
  }
}

void TaskGroup::finished(Running& r, std::list<std::shared_ptr<Entry>>::iterator it) {
  std::vector<std::move_only_function<void()>> ready;
  bool idle = false;
  {
    std::lock_guard lock(r.m);
    r.entries.erase(it);
    idle = r.entries.empty();
    // Waiters are taken out under the lock but run after it is released, since they may call back
    // into the group.
    if (idle) ready.swap(r.idle_waiters);
  }
  if (idle) r.idle.notify_all();
  for (auto& w : ready) w();
}

Task<void> TaskGroup::wait() {
  co_await asio::async_initiate<decltype(use_task), void()>(
      [this](auto handler) {
        std::unique_lock lock(running_->m);
        if (running_->entries.empty()) {
          lock.unlock();
          resumer(std::move(handler))();
          return;
        }
        running_->idle_waiters.push_back(resumer(std::move(handler)));
      },
      use_task);
}

// Blocks the calling thread and returns false if tasks remain at the limit. The tasks need other
// threads to finish on.
bool TaskGroup::cancel_and_wait(std::chrono::milliseconds limit) {
  cancel();
  std::unique_lock lock(running_->m);
  return running_->idle.wait_for(lock, limit, [this] { return running_->entries.empty(); });
}

std::size_t TaskGroup::size() const {
  std::lock_guard lock(running_->m);
  return running_->entries.size();
}

}  // namespace core
