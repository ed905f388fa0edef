#pragma once
// What the cache commands share: the copy out of the state, the start of a job with its emitter,
// and the finish that every job runs however it ends.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "builds/cache_jobs.hpp"
#include "builds/progress.hpp"
#include "core/async.hpp"
#include "core/log.hpp"

namespace builds::detail {

inline constinit core::log::Target kGravlinLog{"gravlin"};

// What a command takes out of the state before it works without the lock.
struct StateCopy {
  qxbuildtool::Version version;
  std::string game_cache_path;
  std::string offline_cache_path;
  std::shared_ptr<state::ProcessFacts> facts;
  const std::string& root(bool offline) const { return offline ? offline_cache_path : game_cache_path; }
};
// "Version not found" when the registry lacks it.
core::Task<core::Result<StateCopy>> copy_from_state(state::SharedState& shared, core::Uuid version);

// The end of a job, in this order whatever happened before: the version leaves the job set, the end
// marker goes to the emitter, the permit goes back.
class JobFinish {
 public:
  JobFinish(JobSet& set, core::Uuid version, std::shared_ptr<ProgressChannel> channel, core::FifoSemaphore::Permit permit,
            bool log_end_failure = true)
      : set_(set), version_(version), channel_(std::move(channel)), permit_(std::move(permit)),
        log_end_failure_(log_end_failure) {}
  ~JobFinish() { finish(); }
  JobFinish(const JobFinish&) = delete;
  JobFinish& operator=(const JobFinish&) = delete;

  // Early, for a job that has more to do after it (the game-files job's last event).
  void finish();

 private:
  JobSet& set_;
  core::Uuid version_;
  std::shared_ptr<ProgressChannel> channel_;
  core::FifoSemaphore::Permit permit_;
  bool log_end_failure_;
  bool finished_ = false;
};

// Starts the version's emitter on the jobs' runtime.
void start_emitter(const Host& host, const std::shared_ptr<ProgressChannel>& channel, const core::Uuid& version,
                   bool offline);

// A library call of a job failed: logged, and shown to the user as an error notice before the
// job's last progress event.
void report_job_failure(const Host& host, std::string_view what, const core::Uuid& version, const core::Error& error);

// The first name in place of the braces: a build that still fails its check.
core::Error did_not_pass(std::string_view name);

}  // namespace builds::detail
