#pragma once
// What the presence tests share: one runtime for the whole binary (the process-wide Discord client
// lives on the executor of its first caller) and the runtime folder the fake Discord listens in.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "core/async.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/run_task.hpp"

namespace presence_test {

// Never freed: the process-wide client keeps using it until the process ends.
inline core::Runtime& runtime() {
  static auto* rt = new core::Runtime(2);
  return *rt;
}

template <class T>
T run(core::Task<T> task, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  return test_support::run_task(runtime().executor(), std::move(task), deadline);
}

// $XDG_RUNTIME_DIR of this test binary, made and set before the first test (before any thread of
// the runtime reads the environment).
const std::filesystem::path& runtime_dir();

}  // namespace presence_test
