#pragma once
// The records that keep cache work apart, and what the version and cache commands use of the
// running application.
//
// Every version has a folder in each of two caches: the web player's game cache (validated only)
// and the launcher's offline cache (validated, downloaded, repaired, prepared for play). A version
// has at most one job per cache at a time; the two caches of one version may be worked on together.
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/async.hpp"
#include "core/error.hpp"
#include "core/events.hpp"
#include "core/task_group.hpp"
#include "core/uuid.hpp"
#include "qxbuildtool/manifest.hpp"
#include "state/app_state.hpp"
#include "state/paths.hpp"

namespace builds {

// The versions that have a running job on one cache.
class JobSet {
 public:
  // False when the version is there already.
  bool try_add(const core::Uuid& version);
  // Adds the version once no job holds it: waits for the one that does to end.
  core::Task<void> add_when_free(core::Uuid version);
  void remove(const core::Uuid& version);
  bool contains(const core::Uuid& version) const;

 private:
  mutable std::mutex m_;
  std::unordered_set<core::Uuid> ids_;
  std::unordered_multimap<core::Uuid, std::move_only_function<void()>> waiting_;
};

// The game-files preparations under way, each from the call that starts it until its end is told.
// A call that finds one under way is answered by that end.
class Preparations {
 public:
  // True: this call starts the version's preparation. False: one is under way, and its end now
  // owes this caller a game_files_done.
  bool begin(const core::Uuid& version);
  // Ends the version's preparation; true when a caller waits for its game_files_done.
  bool end(const core::Uuid& version);

 private:
  std::mutex m_;
  std::unordered_map<core::Uuid, bool> joined_;
};

// One per application, never freed while jobs may run.
class CacheJobs {
 public:
  // Jobs and their progress emitters run on this executor.
  explicit CacheJobs(core::Executor ex) : tasks(std::move(ex)) {}

  JobSet game_cache_jobs;
  JobSet offline_cache_jobs;
  // Held by a download job for its whole run, by a game-files job for its repair and check.
  core::FifoSemaphore download_lock{1};
  // One permit per running validation job: a third validation waits, its reply included.
  core::FifoSemaphore validation_lock{2};
  // Serialises the game-files preparation's reuse of another version's folder, so two
  // preparations can't take the same folder.
  core::AsyncMutex reuse_lock;
  Preparations preparations;
  // Owns every running job and emitter.
  core::TaskGroup tasks;

  JobSet& jobs_for(bool offline) { return offline ? offline_cache_jobs : game_cache_jobs; }
  // A version's folders are in use while it has a job on either cache or a running game.
  bool in_use(const core::Uuid& version, const state::ProcessFacts& facts) const;
};

// Opens a folder in the system's file manager.
using Opener = std::function<core::Status(const std::filesystem::path&)>;

// What the commands use of the application. The sink and the records outlive every job.
struct Host {
  state::SharedState& state;
  const state::AppStatics& paths;  // the application-data folder holds the manifests
  core::EventSink& events;
  CacheJobs& jobs;
  Opener open_path;
};

// The version's folder in a cache: the root joined with the identifier's lower-case text.
std::filesystem::path get_cache_dir_for_version(const std::filesystem::path& root, const qxbuildtool::Version& version);

}  // namespace builds
