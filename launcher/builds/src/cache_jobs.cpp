// The cache jobs of the front-end's validate and download commands.
#include "builds/cache_jobs.hpp"

#include <boost/asio/async_result.hpp>

#include <map>
#include <set>
#include <variant>

#include "builds/commands.hpp"
#include "core/file_write.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "jobs.hpp"
#include "qxbuildtool/build.hpp"

namespace builds {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using detail::kGravlinLog;

// Test and claim are one step under the lock, so of two callers with the same version exactly one
// gets true. The winner must call remove() later, or the version stays busy and its waiters are
// never resumed.
bool JobSet::try_add(const core::Uuid& version) {
  std::lock_guard lock(m_);
  return ids_.insert(version).second;
}

// Returns once this caller has entered the version itself. If B and C wait while A holds it, A's
// remove() wakes both; when B inserts first, C finds `added` false, goes round the loop and waits
// for B's remove().
core::Task<void> JobSet::add_when_free(core::Uuid version) {
  for (;;) {
    bool added = false;
    co_await asio::async_initiate<decltype(core::use_task), void()>(
        [&](auto handler) {
          // The failed insert and the entry in waiting_ share one lock, so a remove() can't slip
          // between them and leave this waiter asleep.
          std::unique_lock lock(m_);
          added = ids_.insert(version).second;
          if (added) {
            lock.unlock();
            core::resumer(std::move(handler))();
            return;
          }
          waiting_.emplace(version, core::resumer(std::move(handler)));
        },
        core::use_task);
    // Another waiter may have taken it first: then wait for that one's end.
    if (added) co_return;
  }
}

void JobSet::remove(const core::Uuid& version) {
  std::vector<std::move_only_function<void()>> wake;
  {
    std::lock_guard lock(m_);
    ids_.erase(version);
    auto [first, last] = waiting_.equal_range(version);
    for (auto it = first; it != last; ++it) wake.push_back(std::move(it->second));
    waiting_.erase(first, last);
  }
  // Called outside the lock, because a woken waiter goes back to m_ to try its insert.
  for (auto& w : wake) w();
}

// True for the caller that opens the preparation; a later one gets false and sets the joined flag.
// The calls begin, begin, end give true, false, true: the last tells prepare_game_files that
// someone was answered "false" and still needs the event.
bool Preparations::begin(const core::Uuid& version) {
  std::lock_guard lock(m_);
  auto [it, fresh] = joined_.try_emplace(version, false);
  if (!fresh) it->second = true;
  return fresh;
}

bool Preparations::end(const core::Uuid& version) {
  std::lock_guard lock(m_);
  auto it = joined_.find(version);
  if (it == joined_.end()) return false;
  const bool joined = it->second;
  joined_.erase(it);
  return joined;
}

bool JobSet::contains(const core::Uuid& version) const {
  std::lock_guard lock(m_);
  return ids_.contains(version);
}

// A momentary answer, as each set takes its own lock. Code that must keep offline jobs off a
// version while it works enters it with try_add, as FolderClaim does.
bool CacheJobs::in_use(const core::Uuid& version, const state::ProcessFacts& facts) const {
  return game_cache_jobs.contains(version) || offline_cache_jobs.contains(version) || facts.games_using(version) > 0;
}

// The folder name is exactly the identifier's text. folder_version in the game-files code parses
// it back and accepts no other spelling, so the two must change together.
fs::path get_cache_dir_for_version(const fs::path& root, const qxbuildtool::Version& version) {
  return root / version.uuid.to_string();
}

namespace detail {

// The state lock is held only while copying, so a long job works on its own version and paths even
// if the registry entry goes meanwhile. The running-games facts are a shared pointer, not a
// snapshot.
core::Task<core::Result<StateCopy>> copy_from_state(state::SharedState& shared, core::Uuid version) {
  auto s = co_await shared.lock();
  const auto* found = state::find_version(s->versions, version);
  if (!found) co_return core::fail("Version not found");
  co_return StateCopy{qxbuildtool::clone_version(*found), s->config.launcher.game_cache_path,
                      s->config.launcher.offline_cache_path, s->running_games};
}

// The order matters. The version leaves the set first, so a command sent in answer to the `done`
// event isn't refused because of this job. The permit goes last: the start functions take it
// before try_add, so the next one queued for this version finds it free. A second call does
// nothing, which lets run_prepare_game_files finish by hand before it tells the end.
void JobFinish::finish() {
  if (std::exchange(finished_, true)) return;
  set_.remove(version_);
  if (auto sent = channel_->send_end(); !sent && log_end_failure_)
    kGravlinLog->error("Failed to send cache done event: {}", sent.error().message);
  permit_.release();
}

// The emitter is a task of its own that runs until the end marker comes, so it is started only
// when a job with a JobFinish on the same channel follows.
void start_emitter(const Host& host, const std::shared_ptr<ProgressChannel>& channel, const core::Uuid& version,
                   bool offline) {
  host.jobs.tasks.spawn(run_cache_progress_emitter(offline, host.events, channel, version));
}

void report_job_failure(const Host& host, std::string_view what, const core::Uuid& version, const core::Error& error) {
  kGravlinLog->error("{} of {} failed: {}", what, version, error.message);
  core::emit_alert(host.events, core::AlertVariant::error, error.message);
}

core::Error did_not_pass(std::string_view name) { return core::Error(fmt::format("{} did not pass the check", name)); }

}  // namespace detail

namespace {

// The files whose last report is a failure: what a repair could not mend.
class StillFailing {
 public:
  // The latest report of a file counts: a Failed, b Failed, a Passed leaves only b. Other events
  // change nothing.
  void note(std::string_view item, const qxbuildtool::ValidationEvent& event) {
    if (std::holds_alternative<qxbuildtool::Failed>(event)) {
      std::lock_guard lock(m_);
      items_.emplace(item);
    } else if (std::holds_alternative<qxbuildtool::Passed>(event)) {
      std::lock_guard lock(m_);
      items_.erase(std::string(item));
    }
  }
  // The set is sorted, so this is the lowest name, not the file that failed first.
  std::optional<std::string> first() const {
    std::lock_guard lock(m_);
    if (items_.empty()) return std::nullopt;
    return *items_.begin();
  }

 private:
  mutable std::mutex m_;
  std::set<std::string> items_;
};

// What a job owns from its start to its end.
struct CacheJob {
  qxbuildtool::Version version;
  fs::path folder;
  core::FifoSemaphore::Permit permit;  // of validation_lock or download_lock
  std::shared_ptr<ProgressChannel> channel;
};

core::Task<void> run_validate_cache(Host host, CacheJob job, bool offline) {
  // Copied out because job.version is moved into the library call, and the failure report still
  // needs the identifier.
  const core::Uuid uuid = job.version.uuid;
  detail::JobFinish finish(host.jobs.jobs_for(offline), uuid, job.channel, std::move(job.permit));
  // A missing, unreadable or empty folder has nothing to check: the last event has no items.
  auto empty = core::is_dir_empty(job.folder);
  if (!empty || *empty) co_return;
  auto callback = progress_callback(job.channel);
  core::Result<std::vector<std::string>> checked;
  if (offline) {
    checked = co_await qxbuildtool::validate_compressed(std::move(job.version), job.folder, callback, false, false);
  } else {
    checked = co_await qxbuildtool::validate_uncompressed(std::move(job.version), job.folder, callback, false);
  }
  // Damaged files are results, shown as items; only a failure of the check itself is reported.
  if (!checked) detail::report_job_failure(host, "Validation", uuid, checked.error());
}

core::Task<void> run_download_cache(Host host, CacheJob job, bool repair) {
  const core::Uuid uuid = job.version.uuid;
  detail::JobFinish finish(host.jobs.offline_cache_jobs, uuid, job.channel, std::move(job.permit));
  if (!repair) {
    auto downloaded = co_await qxbuildtool::download_build(std::move(job.version), job.folder, progress_callback(job.channel));
    if (!downloaded) detail::report_job_failure(host, "Download", uuid, downloaded.error());
    co_return;
  }
  // Shared between the callback given to the library and this coroutine, which reads it after the
  // repair returns.
  auto failing = std::make_shared<StillFailing>();
  auto callback = qxbuildtool::make_validation_callback(
      [channel = job.channel, failing](const core::Uuid&, std::string_view item, qxbuildtool::ValidationEvent event) {
        failing->note(item, event);
        send_cache_progress(*channel, item, event);
      });
  auto repaired = co_await qxbuildtool::repair_build(std::move(job.version), job.folder, std::move(callback));
  // The repair can return success while single files still fail, so both outcomes are tested.
  if (!repaired) {
    detail::report_job_failure(host, "Repair", uuid, repaired.error());
  } else if (auto left = failing->first()) {
    // A file that five downloads could not mend: the repair did not succeed.
    detail::report_job_failure(host, "Repair", uuid, detail::did_not_pass(*left));
  }
}

std::string bool_text(bool b) { return b ? "true" : "false"; }

core::Task<core::Status> start_validation(Host host, core::Uuid version, bool offline) {
  // The wait comes before the lookup, so a version removed while this call was queued is answered
  // "Version not found".
  auto permit = co_await host.jobs.validation_lock.acquire();
  auto channel = std::make_shared<ProgressChannel>();
  auto copy = co_await detail::copy_from_state(host.state, version);
  if (!copy) co_return std::unexpected(copy.error());
  fs::path folder = get_cache_dir_for_version(copy->root(offline), copy->version);
  // The last step that can refuse. No early return follows, so the entry passes to a job whose
  // JobFinish removes it.
  if (!host.jobs.jobs_for(offline).try_add(version)) co_return core::fail("Cache operation in progress");
  CacheJob job{std::move(copy->version), std::move(folder), std::move(permit), channel};
  detail::start_emitter(host, channel, version, offline);
  host.jobs.tasks.spawn(run_validate_cache(host, std::move(job), offline));
  co_return core::Status{};
}

core::Task<core::Status> start_download(Host host, core::Uuid version, bool offline, bool repair) {
  auto permit = co_await host.jobs.download_lock.acquire();
  if (!offline) co_return core::fail("Not implemented");
  auto copy = co_await detail::copy_from_state(host.state, version);
  if (!copy) co_return std::unexpected(copy.error());
  fs::path folder = get_cache_dir_for_version(copy->offline_cache_path, copy->version);
  std::error_code ec;
  // An existing folder is no error here, and one just made is empty, so it passes the test below.
  fs::create_directories(folder, ec);
  if (ec) co_return core::fail(core::os_error_text(ec.value()));
  if (!repair) {
    auto empty = core::is_dir_empty(folder);
    if (!empty) co_return std::unexpected(empty.error());
    if (!*empty) co_return core::fail("Cache directory not empty");
  }
  auto channel = std::make_shared<ProgressChannel>();
  // Refuses rather than waits: a preparation of this version may hold the entry while it waits for
  // the download permit held here, and waiting would then block both.
  if (!host.jobs.offline_cache_jobs.try_add(version)) co_return core::fail("Cache operation in progress");
  CacheJob job{std::move(copy->version), std::move(folder), std::move(permit), channel};
  detail::start_emitter(host, channel, version, true);
  host.jobs.tasks.spawn(run_download_cache(host, std::move(job), repair));
  co_return core::Status{};
}

}  // namespace

// A refused start is logged and returned; once the job runs, its failure reaches the front-end as
// an alert instead.
core::Task<CommandReply> validate_cache(Host host, core::Uuid version, bool offline) {
  kGravlinLog->debug("validate_cache {} {}", version, bool_text(offline));
  auto started = co_await start_validation(host, version, offline);
  if (!started) {
    kGravlinLog->error("validate_cache {} {}: {}", version, bool_text(offline), started.error().message);
    co_return std::unexpected(started.error());
  }
  co_return std::string("null");
}

core::Task<CommandReply> download_cache(Host host, core::Uuid version, bool offline, bool repair) {
  kGravlinLog->debug("download_cache {} {} {}", version, bool_text(offline), bool_text(repair));
  auto started = co_await start_download(host, version, offline, repair);
  if (!started) co_return std::unexpected(started.error());
  co_return std::string("null");
}

}  // namespace builds
