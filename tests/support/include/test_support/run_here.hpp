#pragma once
// Runs a coroutine to completion on an io_context driven by the calling thread, with a deadline.
//
// Use it where the awaited work completes from a thread the test does not own (the shared HTTP
// client's thread, say): the io_context runs until the last tracked piece of work is released, so
// it is destroyed only after that thread has finished handing back, unlike a thread pool that is
// stopped while another thread may still be inside its post().
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

#include "core/async.hpp"

namespace test_support {

template <class T>
T run_here(core::Task<T> task, std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
  boost::asio::io_context io;
  std::optional<T> result;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    failure = e;
    if (!e) result.emplace(std::move(value));
  });
  io.run_for(deadline);
  if (failure) std::rethrow_exception(failure);
  if (!result || !io.stopped()) {
    ADD_FAILURE() << "task did not complete within " << deadline.count() << " ms";
    throw std::runtime_error("task deadline passed");
  }
  return std::move(*result);
}

}  // namespace test_support
