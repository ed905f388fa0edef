#pragma once
// An event sink that records what the launcher would send to its front-end.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/events.hpp"

namespace test_support {

class RecordingSink : public core::EventSink {
 public:
  struct Event {
    std::string name;
    std::string payload;  // compact JSON text
    bool operator==(const Event&) const = default;
  };

  core::Status emit(std::string_view event, std::string payload_json) override {
    {
      std::lock_guard lock(m_);
      if (failure_) return core::fail(*failure_);
      events_.push_back({std::string(event), std::move(payload_json)});
    }
    cv_.notify_all();
    return {};
  }

  std::vector<Event> events() const {
    std::lock_guard lock(m_);
    return events_;
  }

  std::vector<Event> events_named(std::string_view name) const {
    std::lock_guard lock(m_);
    std::vector<Event> out;
    for (const auto& e : events_) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

  // Waits until at least n events have been recorded; false when the deadline passes first.
  bool wait_for(std::size_t n, std::chrono::milliseconds deadline = std::chrono::seconds(10)) const {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, deadline, [&] { return events_.size() >= n; });
  }

  // From now on every emit fails with this text (nullopt: succeeds again).
  void fail_with(std::optional<std::string> error) {
    std::lock_guard lock(m_);
    failure_ = std::move(error);
  }

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::vector<Event> events_;
  std::optional<std::string> failure_;
};

}  // namespace test_support
