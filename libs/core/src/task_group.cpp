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
    std::lock_guard lock(m_);
    entry = std::make_shared<Entry>(std::move(on));
    it = running_.insert(running_.end(), entry);
  }
  asio::co_spawn(entry->where, std::move(t),
                 asio::bind_cancellation_slot(entry->signal.slot(),
                                              [this, it, entry](std::exception_ptr) { finished(it); }));
}

void TaskGroup::cancel() {
  std::lock_guard lock(m_);
  for (auto& e : running_) {
    // Cancellation signals are not thread-safe: emit where the task runs.
    asio::dispatch(e->where, [e] { e->signal.emit(asio::cancellation_type::terminal); });
  }
}

void TaskGroup::finished(std::list<std::shared_ptr<Entry>>::iterator it) {
  std::vector<std::move_only_function<void()>> ready;
  {
    std::lock_guard lock(m_);
    running_.erase(it);
    if (running_.empty()) ready.swap(idle_waiters_);
  }
  for (auto& r : ready) r();
}

Task<void> TaskGroup::wait() {
  co_await asio::async_initiate<decltype(use_task), void()>(
      [this](auto handler) {
        std::unique_lock lock(m_);
        if (running_.empty()) {
          lock.unlock();
          resumer(std::move(handler))();
          return;
        }
        idle_waiters_.push_back(resumer(std::move(handler)));
      },
      use_task);
}

std::size_t TaskGroup::size() const {
  std::lock_guard lock(m_);
  return running_.size();
}

}  // namespace core
