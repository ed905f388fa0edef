#pragma once
// Per-item tasks of one check: all started at once, awaited one by one in start order. A task the
// caller stops waiting for runs on to its end and frees what it holds itself.
#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <memory>
#include <string>

#include "core/async.hpp"

namespace qxbuildtool::detail {

struct TaskSlot {
  std::string item;  // what the task checks, for the error of an abnormal end
  core::OneTimeEvent done;
  std::exception_ptr failure;
};

inline std::shared_ptr<TaskSlot> start_task(core::Executor ex, std::string item, core::Task<void> task) {
  auto slot = std::make_shared<TaskSlot>();
  slot->item = std::move(item);
  boost::asio::co_spawn(ex, std::move(task), [slot](std::exception_ptr e) {
    slot->failure = e;
    slot->done.set();
  });
  return slot;
}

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
