#pragma once
// The cache commands over a real launcher state in a temporary folder: cache roots, an
// application-data folder, a generated build served over HTTPS, and an event sink that records
// when each event came.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "builds/cache_jobs.hpp"
#include "builds/commands.hpp"
#include "core/json.hpp"
#include "test_support/build_fixture.hpp"
#include "test_support/run_task.hpp"

namespace buildstest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class TimedSink : public core::EventSink {
 public:
  struct Event {
    std::string name;
    std::string payload;
    Clock::time_point at;
  };

  core::Status emit(std::string_view event, std::string payload) override {
    {
      std::lock_guard lock(m_);
      events_.push_back({std::string(event), std::move(payload), Clock::now()});
    }
    cv_.notify_all();
    return {};
  }

  void clear() {
    std::lock_guard lock(m_);
    events_.clear();
  }
  std::vector<Event> events() const {
    std::lock_guard lock(m_);
    return events_;
  }
  std::vector<Event> named(std::string_view name) const {
    std::vector<Event> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  // Waits until the recorded events satisfy pred (called with the sink locked: it must use only
  // the events it is given); false when the deadline passes first.
  bool wait_until(const std::function<bool(const std::vector<Event>&)>& pred,
                  std::chrono::milliseconds deadline = std::chrono::seconds(20)) const {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, deadline, [&] { return pred(events_); });
  }

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::vector<Event> events_;
};

// The payload's fields that the tests look at.
struct Progress {
  std::string uuid;
  bool offline = false;
  bool done = false;
  std::map<std::string, std::tuple<std::uint64_t, bool, bool>> items;  // size, corrupt, missing
};
Progress parse_progress(const std::string& json);

// The cache_progress payloads of one version, in order.
std::vector<Progress> progress_in(const std::vector<TimedSink::Event>& events, const core::Uuid& version);
// A cache_progress event with done set for this version has been recorded.
bool job_done(const std::vector<TimedSink::Event>& events, const core::Uuid& version);
// game_files_done events of this version.
std::size_t game_files_done_count(const std::vector<TimedSink::Event>& events, const core::Uuid& version);

// A named pipe in place of a file: whoever fingerprints it waits until the test writes to it.
class Fifo {
 public:
  explicit Fifo(fs::path path);
  ~Fifo();  // releases a reader still waiting, and removes the pipe
  // Waits until the job opens the pipe, then lets it read these bytes and the end.
  void release(std::string_view bytes = "");

 private:
  fs::path path_;
  bool released_ = false;
};

class JobsTest : public qxtest::BuildTest {
 protected:
  JobsTest();
  ~JobsTest() override;

  builds::Host host();
  template <class T>
  T call(core::Task<T> task) {
    return test_support::run_task(rt.executor(), std::move(task));
  }
  // A command's reply as "ok:..." or "err:...".
  std::string reply(core::Task<builds::CommandReply> task);

  // Registers the manifest and returns its identifier.
  core::Uuid add_version(const qxbuildtool::Version& version);
  fs::path offline_dir(const core::Uuid& v) const { return offline_root / v.to_string(); }
  fs::path game_dir(const core::Uuid& v) const { return game_root / v.to_string(); }
  // Waits until no job or emitter runs.
  void wait_idle();
  // Waits until the version's last progress event has been recorded.
  void wait_done(const core::Uuid& version);

  fs::path offline_root, game_root;
  state::AppStatics paths;
  TimedSink sink;
  std::vector<fs::path> opened;  // what the opener was asked to show
  std::optional<std::string> opener_failure;
  std::unique_ptr<state::SharedState> shared;
  std::unique_ptr<builds::CacheJobs> jobs;
};

// Sets a folder's last-write time (seconds since the epoch).
void set_mtime(const fs::path& p, std::time_t t);

}  // namespace buildstest
