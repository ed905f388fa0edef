/*
 * Holds two process-wide limits, one for validations and one for downloads, each starting with a
 * default number of permits and replaceable once.
 */
#include "qxbuildtool/limits.hpp"

#include <atomic>
#include <mutex>

namespace qxbuildtool {
namespace {

// A set-once record. The semaphores are never freed: permits point at them for the whole run.
class LimitRecord {
 public:
  explicit LimitRecord(std::size_t default_permits) : default_(default_permits) {}

  core::Status set(std::size_t permits) {
    // The lock makes the check and the store one step: of two concurrent calls, one wins and the
    // other gets the error.
    std::lock_guard lock(m_);
    if (set_.load(std::memory_order_relaxed)) return core::fail("Limit already set");
    set_.store(new core::CountingLimit(permits), std::memory_order_release);
    return {};
  }

  core::CountingLimit& current() {
    // Permits already taken from default_ don't count against a limit set later: with 3 of them
    // out, set(5) still admits 5 more.
    if (auto* s = set_.load(std::memory_order_acquire)) return *s;
    return default_;
  }

 private:
  std::mutex m_;
  std::atomic<core::CountingLimit*> set_{nullptr};
  core::CountingLimit default_;
};

LimitRecord& validation_record() {
  static auto* r = new LimitRecord(default_validation_permits);
  return *r;
}

LimitRecord& download_record() {
  static auto* r = new LimitRecord(default_download_permits);
  return *r;
}

}  // namespace

core::Status set_validation_limit(std::size_t permits) { return validation_record().set(permits); }
core::Status set_download_limit(std::size_t permits) { return download_record().set(permits); }
core::CountingLimit& validation_limit() { return validation_record().current(); }
core::CountingLimit& download_limit() { return download_record().current(); }

}  // namespace qxbuildtool
