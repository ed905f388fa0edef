#pragma once
// Runs a coroutine to completion from a test, with a deadline: a task that does not finish in time
// fails the test instead of hanging it.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

#include "core/async.hpp"

namespace test_support {

template <class T>
T run_task(core::Executor ex, core::Task<T> task, std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
  auto fut = boost::asio::co_spawn(ex, std::move(task), boost::asio::use_future);
  if (fut.wait_for(deadline) != std::future_status::ready) {
    ADD_FAILURE() << "task did not complete within " << deadline.count() << " ms";
    throw std::runtime_error("task deadline passed");
  }
  return fut.get();
}

}  // namespace test_support
