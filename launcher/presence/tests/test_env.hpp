#pragma once
// What the presence tests share: one runtime for the whole binary (the process-wide Discord client
// lives on the executor of its first caller), the runtime folder the fake Discord listens in, and a
// log capture that can be waited on.
#include <spdlog/sinks/base_sink.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.hpp"
#include "core/log.hpp"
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

// Records what one log target writes, and lets a test wait for a record.
class WaitingLog {
 public:
  struct Record {
    spdlog::level::level_enum level;
    std::string message;
  };

  explicit WaitingLog(const std::string& target) : logger_(core::log::get(target)), sink_(std::make_shared<Sink>()) {
    logger_->sinks().push_back(sink_);
  }
  ~WaitingLog() { std::erase(logger_->sinks(), std::static_pointer_cast<spdlog::sinks::sink>(sink_)); }
  WaitingLog(const WaitingLog&) = delete;
  WaitingLog& operator=(const WaitingLog&) = delete;

  std::vector<Record> records() const {
    std::lock_guard lock(sink_->m);
    return sink_->records;
  }
  // Records at this level whose message begins with `prefix`.
  std::vector<std::string> matching(spdlog::level::level_enum level, std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& r : records())
      if (r.level == level && r.message.starts_with(prefix)) out.push_back(r.message);
    return out;
  }
  // Waits until a record at this level begins with `prefix`; false when the deadline passes first.
  bool wait_for(spdlog::level::level_enum level, std::string_view prefix,
                std::chrono::milliseconds deadline = std::chrono::seconds(10)) const {
    std::unique_lock lock(sink_->m);
    return sink_->cv.wait_for(lock, deadline, [&] {
      for (const auto& r : sink_->records)
        if (r.level == level && r.message.starts_with(prefix)) return true;
      return false;
    });
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    mutable std::mutex m;
    std::condition_variable cv;
    std::vector<Record> records;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      {
        std::lock_guard lock(m);
        records.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
      }
      cv.notify_all();
    }
    void flush_() override {}
  };

  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace presence_test
