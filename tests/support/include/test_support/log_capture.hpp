#pragma once
// Records what one log target writes while it is alive. Create it before the work that logs starts.
#include <spdlog/sinks/base_sink.h>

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

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    mutable std::mutex records_m;
    std::vector<Record> records;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard lock(records_m);
      records.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}
  };

  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace test_support
