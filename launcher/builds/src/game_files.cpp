// The game-files preparation before play: the version's offline folder is repaired against its
// manifest, checked once more and marked ready; a version without a folder starts from the newest
// ready folder of another version, so only what differs is downloaded. The offline cache then keeps
// one verified build: the other marked folders go, unless a job or a running game uses them.
#include <set>

#include "builds/commands.hpp"
#include "builds/ready_markers.hpp"
#include "core/file_write.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "jobs.hpp"
#include "qxbuildtool/build.hpp"

namespace builds {
namespace {

namespace fs = std::filesystem;
using detail::kGravlinLog;
using detail::StateCopy;

// The version a cache folder belongs to: its name in the identifier's own form, else none.
std::optional<core::Uuid> folder_version(const fs::path& folder) {
  const std::string name = core::path_to_text(folder.filename());
  auto id = core::Uuid::parse(name);
  if (!id || id->to_string() != name) return std::nullopt;
  return *id;
}

// Takes another version's folder for moving or removing: refused while that version has a job on
// either cache or a running game; while it is held, no offline job of that version can start.
class FolderClaim {
 public:
  FolderClaim(CacheJobs& jobs, const state::ProcessFacts& facts, const fs::path& folder) : jobs_(jobs) {
    auto id = folder_version(folder);
    if (!id) {
      held_ = true;  // not a version's folder: no job can use it
      return;
    }
    if (jobs.game_cache_jobs.contains(*id) || facts.games_using(*id) > 0) return;
    if (jobs.offline_cache_jobs.try_add(*id)) {
      held_ = true;
      id_ = id;
    }
  }
  ~FolderClaim() {
    if (id_) jobs_.offline_cache_jobs.remove(*id_);
  }
  FolderClaim(const FolderClaim&) = delete;
  FolderClaim& operator=(const FolderClaim&) = delete;
  explicit operator bool() const { return held_; }

 private:
  CacheJobs& jobs_;
  std::optional<core::Uuid> id_;
  bool held_ = false;
};

// Fills a missing version folder from the newest ready folder of another version that is free,
// moving it (or copying it when it can't be moved); then makes sure the folder exists.
core::Task<core::Status> make_version_folder(Host host, fs::path folder, core::Uuid version,
                                             std::shared_ptr<state::ProcessFacts> facts) {
  std::error_code ec;
  (void)fs::status(folder, ec);
  if (ec) {
    // One reuse at a time: two preparations never take the same folder.
    auto reuse = co_await host.jobs.reuse_lock.lock();
    const fs::path root = folder.parent_path();
    std::set<fs::path> busy;
    for (;;) {
      auto sibling = find_ready_sibling_dir(root, version, [&](const fs::path& p) { return busy.contains(p); });
      if (!sibling) break;
      FolderClaim claim(host.jobs, *facts, *sibling);
      if (!claim) {
        kGravlinLog->debug("Not reusing {}: in use", core::path_to_text(*sibling));
        busy.insert(*sibling);
        continue;
      }
      kGravlinLog->info("Updating game files from {}", core::path_to_text(*sibling));
      fs::rename(*sibling, folder, ec);
      if (ec) {
        auto copied = co_await core::on_blocking([&] { return core::copy_dir_recursive(*sibling, folder); });
        if (!copied) co_return copied;
      }
      break;
    }
  }
  ec.clear();
  fs::create_directories(folder, ec);
  if (ec) co_return core::fail(core::os_error_text(ec.value()));
  co_return core::Status{};
}

// Every other marked folder of the offline root goes, but for those in use. Blocking file work.
void remove_old_game_files(CacheJobs& jobs, const state::ProcessFacts& facts, const fs::path& folder) {
  const fs::path root = folder.parent_path();
  if (root.empty()) return;
  std::error_code ec;
  fs::directory_iterator listing(root, ec);
  if (ec) return;
  std::vector<fs::path> old;
  for (const fs::directory_iterator end; listing != end; listing.increment(ec)) {
    if (ec) break;
    const fs::path entry = listing->path();
    if (entry != folder && has_ready_marker(entry)) old.push_back(entry);
  }
  ec.clear();
  for (const auto& entry : old) {
    const std::string text = core::path_to_text(entry);
    FolderClaim claim(jobs, facts, entry);
    if (!claim) {
      kGravlinLog->info("Keeping old game files {}: in use", text);
      continue;
    }
    fs::remove_all(entry, ec);
    if (ec) {
      kGravlinLog->warn("Could not remove {}: {}", text, core::os_error_text(ec.value()));
      ec.clear();
      continue;
    }
    kGravlinLog->info("Removed old game files {}", text);
  }
}

struct GameFilesJob {
  qxbuildtool::Version version;
  fs::path folder;
  std::shared_ptr<ProgressChannel> channel;
  std::shared_ptr<state::ProcessFacts> facts;
};

// The repair and the check that follows it, under the download lock.
core::Task<core::Status> repair_and_check(Host host, const GameFilesJob& job) {
  auto permit = co_await host.jobs.download_lock.acquire();
  auto repaired = co_await qxbuildtool::repair_build(job.version, job.folder, progress_callback(job.channel));
  if (!repaired) co_return std::unexpected(repaired.error());
  auto checked = co_await qxbuildtool::validate_compressed(job.version, job.folder, nullptr, false, true);
  if (!checked) co_return std::unexpected(checked.error());
  if (!checked->empty()) co_return std::unexpected(detail::did_not_pass(checked->front()));
  co_return core::Status{};
}

// The end of a preparation, told to the front-end.
void tell_game_files_done(const Host& host, const core::Uuid& uuid, const core::Status& outcome) {
  if (auto emitted = host.events.emit("game_files_done",
                                      qxbuildtool::game_files_done_to_json(qxbuildtool::game_files_done(uuid, outcome)));
      !emitted)
    kGravlinLog->error("Failed to emit game_files_done: {}", emitted.error().message);
}

core::Task<void> run_prepare_game_files(Host host, GameFilesJob job) {
  const core::Uuid uuid = job.version.uuid;
  // The end marker's send may fail unnoticed: the game_files_done event is this job's end.
  detail::JobFinish finish(host.jobs.offline_cache_jobs, uuid, job.channel, {}, false);
  core::Status outcome;
  try {
    outcome = co_await repair_and_check(host, job);
    if (outcome) {
      if (auto marked = write_ready_marker(job.folder, uuid); !marked)
        kGravlinLog->warn("Could not mark the game files ready: {}", marked.error().message);
      kGravlinLog->info("Game files for {} downloaded and verified", uuid);
      co_await core::on_blocking([&] { remove_old_game_files(host.jobs, *job.facts, job.folder); });
    }
  } catch (const std::exception& e) {
    outcome = core::fail("Preparing the game files ended abnormally: {}", e.what());
  } catch (...) {
    outcome = core::fail("Preparing the game files ended abnormally");
  }
  if (!outcome) kGravlinLog->warn("Preparing game files for {} failed: {}", uuid, outcome.error().message);
  finish.finish();
  host.jobs.preparations.end(uuid);
  tell_game_files_done(host, uuid, outcome);
}

// Starts the job on a folder made ready for it; the version is in the offline job set.
void start_job(Host host, StateCopy copy, fs::path folder) {
  auto channel = std::make_shared<ProgressChannel>();
  const core::Uuid version = copy.version.uuid;
  GameFilesJob job{std::move(copy.version), std::move(folder), channel, copy.facts};
  detail::start_emitter(host, channel, version, true);
  host.jobs.tasks.spawn(run_prepare_game_files(host, std::move(job)));
}

// A preparation asked for while another job works on the version's offline folder (a check, a
// download, a removal, or another build's preparation moving or removing this folder): it runs
// once that job has ended, and its end is told like any other.
core::Task<void> prepare_when_free(Host host, StateCopy copy, fs::path folder) {
  const core::Uuid version = copy.version.uuid;
  bool held = false;
  core::Status outcome;
  try {
    co_await host.jobs.offline_cache_jobs.add_when_free(version);
    held = true;
    if (is_version_ready(folder, version)) {
      outcome = core::Status{};
    } else if (auto made = co_await make_version_folder(host, folder, version, copy.facts); !made) {
      outcome = std::unexpected(made.error());
    } else {
      start_job(host, std::move(copy), std::move(folder));
      co_return;  // the job owns the version from here
    }
  } catch (const std::exception& e) {
    outcome = core::fail("Preparing the game files ended abnormally: {}", e.what());
  } catch (...) {
    outcome = core::fail("Preparing the game files ended abnormally");
  }
  if (!outcome) kGravlinLog->warn("Preparing game files for {} failed: {}", version, outcome.error().message);
  if (held) host.jobs.offline_cache_jobs.remove(version);
  host.jobs.preparations.end(version);
  tell_game_files_done(host, version, outcome);
}

}  // namespace

core::Task<CommandReply> prepare_game_files(Host host, core::Uuid version) {
  kGravlinLog->debug("prepare_game_files {}", version);
  auto copy = co_await detail::copy_from_state(host.state, version);
  if (!copy) co_return std::unexpected(copy.error());
  fs::path folder = get_cache_dir_for_version(copy->offline_cache_path, copy->version);
  if (is_version_ready(folder, version)) co_return std::string("true");
  // One preparation per version: a call that finds one under way is answered by its end.
  if (!host.jobs.preparations.begin(version)) co_return std::string("false");
  if (!host.jobs.offline_cache_jobs.try_add(version)) {
    host.jobs.tasks.spawn(prepare_when_free(host, std::move(*copy), std::move(folder)));
    co_return std::string("false");
  }
  // The version is entered before its folder is touched, so no other offline job works on it meanwhile.
  core::Status made;
  try {
    made = co_await make_version_folder(host, folder, version, copy->facts);
  } catch (...) {
    made = core::fail("Preparing the game files ended abnormally");
  }
  if (!made) {
    host.jobs.offline_cache_jobs.remove(version);
    // A call answered "false" meanwhile waits for this end.
    if (host.jobs.preparations.end(version)) tell_game_files_done(host, version, std::unexpected(made.error()));
    co_return std::unexpected(made.error());
  }
  start_job(host, std::move(*copy), std::move(folder));
  co_return std::string("false");
}

}  // namespace builds
