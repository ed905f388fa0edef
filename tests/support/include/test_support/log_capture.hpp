#pragma once
// Records what one log target writes while it is alive. Create it before the work that logs starts.
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"

namespace test_support {

class LogCapture {
 public:
  struct Record {
    spdlog::level::level_enum level;
    std::string message;
  };

  explicit LogCapture(const std::string& target) : logger_(core::log::get(target)), sink_(std::make_shared<Sink>()) {
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    std::erase(sinks, std::static_pointer_cast<spdlog::sinks::sink>(sink_));
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Record> records() const {
    std::lock_guard lock(sink_->records_m);
    return sink_->records;
  }

  std::size_t count(spdlog::level::level_enum level, std::string_view message) const {
    std::size_t n = 0;
    for (const auto& r : records()) {
      if (r.level == level && r.message == message) ++n;
    }
    return n;
  }

  // Messages at this level that begin with `prefix`, in order.
  std::vector<std::string> matching(spdlog::level::level_enum level, std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& r : records()) {
      if (r.level == level && r.message.starts_with(prefix)) out.push_back(r.message);
    }
    return out;
  }

  // Waits until a record at this level begins with `prefix`; false when the deadline passes first.
  bool wait_for(spdlog::level::level_enum level, std::string_view prefix,
                std::chrono::milliseconds deadline = std::chrono::seconds(10)) const {
    std::unique_lock lock(sink_->records_m);
    return sink_->cv.wait_for(lock, deadline, [&] {
      for (const auto& r : sink_->records) {
        if (r.level == level && r.message.starts_with(prefix)) return true;
      }
      return false;
    });
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    mutable std::mutex records_m;
    std::condition_variable cv;
    std::vector<Record> records;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      {
        std::lock_guard lock(records_m);
        records.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
      }
      cv.notify_all();
    }
    void flush_() override {}
  };

  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace test_support
