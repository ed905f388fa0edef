// The builds card's commands: add a build by hand, forget one, delete or show a cache folder.
#include <cerrno>

#include "builds/commands.hpp"
#include "core/file_write.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "jobs.hpp"
#include "state/versions.hpp"

namespace builds {
namespace {

namespace fs = std::filesystem;
using detail::kGravlinLog;

std::string bool_text(bool b) { return b ? "true" : "false"; }

// Keeps jobs off a version's caches while they are removed: refused while a job or a running game
// uses them.
class CacheClaim {
 public:
  // Takes the requested caches or reports failure through operator bool; it never waits. The
  // caller holds the state lock while it builds one, so the running games it looks at belong to
  // the same state as the version it found.
  CacheClaim(CacheJobs& jobs, const state::ProcessFacts& facts, const core::Uuid& version, bool game, bool offline)
      : jobs_(jobs), version_(version) {
    if (facts.games_using(version) > 0) return;
    if (game && !(game_ = jobs.game_cache_jobs.try_add(version))) return;
    // If the game cache was taken and this one is refused, held_ stays false and the destructor
    // gives the game cache back: a claim on both is all or nothing.
    if (offline && !(offline_ = jobs.offline_cache_jobs.try_add(version))) return;
    held_ = true;
  }
  ~CacheClaim() {
    // Removes just the entries this claim added. An entry that made try_add fail belongs to
    // another job and has to stay.
    if (game_) jobs_.game_cache_jobs.remove(version_);
    if (offline_) jobs_.offline_cache_jobs.remove(version_);
  }
  CacheClaim(const CacheClaim&) = delete;
  CacheClaim& operator=(const CacheClaim&) = delete;
  explicit operator bool() const { return held_; }

 private:
  CacheJobs& jobs_;
  core::Uuid version_;
  bool game_ = false, offline_ = false, held_ = false;
};

// Removes a cache folder with everything in it. Unlike a plain recursive removal, a missing folder
// is an error, and so is a file in its place.
core::Status remove_cache_dir(const fs::path& folder) {
  std::error_code ec;
  // Looks at the entry itself, not at a link's target. A missing entry sets the error code, which
  // is how a missing folder becomes an error here.
  auto type = fs::symlink_status(folder, ec);
  if (ec) return core::fail(core::os_error_text(ec.value()));
  if (!fs::is_directory(type) && !fs::is_symlink(type)) return core::fail(core::os_error_text(ENOTDIR));
  // For a symbolic link this removes the link and leaves the folder it points to.
  fs::remove_all(folder, ec);
  if (ec) return core::fail(core::os_error_text(ec.value()));
  return {};
}

}  // namespace

core::Task<CommandReply> add_version_manual(Host host, std::string name, std::string asset_url,
                                            std::optional<std::string> main_url) {
  kGravlinLog->debug("add_version_manual");
  auto s = co_await host.state.lock();
  auto version = qxbuildtool::new_version(std::move(asset_url), std::move(name));
  if (main_url) qxbuildtool::set_main_file_url(version, std::move(*main_url));
  // The file is saved before the list changes, so a failed save leaves the state as it was. A
  // clone is saved because the original is moved into the list afterwards.
  auto saved = state::save_version_files(host.paths.app_data_dir, {qxbuildtool::clone_version(version)});
  if (!saved) co_return std::unexpected(saved.error());
  s->versions.versions.push_back(std::move(version));
  co_return std::string("null");
}

core::Task<CommandReply> remove_version(Host host, core::Uuid version, bool delete_caches) {
  kGravlinLog->debug("remove_build {} {}", version, bool_text(delete_caches));
  fs::path game, offline;
  // The claim keeps new jobs off both caches until their folders are gone.
  std::optional<CacheClaim> claim;
  {
    auto s = co_await host.state.lock();
    const auto* found = state::find_version(s->versions, version);
    if (!found) co_return core::fail("Version not found");
    game = get_cache_dir_for_version(s->config.launcher.game_cache_path, *found);
    offline = get_cache_dir_for_version(s->config.launcher.offline_cache_path, *found);
    // Folders in use are never removed: refused before anything is, so the build stays whole.
    if (delete_caches) {
      // One claim covers both caches: a check running on the offline cache alone refuses the whole
      // command, with the version's file and both folders untouched.
      claim.emplace(host.jobs, *s->running_games, version, true, true);
      if (!*claim) co_return core::fail("Cache operation in progress");
    }
    // Comes before the list entry and the folders go. If it fails, the version is still listed,
    // and leaving the coroutine releases the claim.
    if (auto removed = state::remove_version_file(host.paths.app_data_dir, version, s->versions.filenames); !removed)
      co_return std::unexpected(removed.error());
  }
  // The first lock ended with its block, and `found` must not be used past it. That is why the
  // paths were copied out and the entry is looked up again by its identifier.
  auto s = co_await host.state.lock();
  std::erase_if(s->versions.versions, [&](const qxbuildtool::Version& v) { return v.uuid == version; });
  if (delete_caches) {
    const std::pair<const fs::path*, const char*> caches[] = {{&game, "game"}, {&offline, "offline"}};
    for (const auto& [folder, which] : caches) {
      std::error_code ec;
      // A cache that was never made is normal here and is passed over without a warning, unlike in
      // delete_cache, where a missing folder is an error.
      if (!fs::exists(*folder, ec)) continue;
      const fs::path* target = folder;
      auto removed = co_await core::on_blocking([target] { return core::remove_dir_if_exists(*target); });
      // Only logged: the version is already gone from disk and from the list, so a leftover folder
      // doesn't turn the reply into an error.
      if (!removed) kGravlinLog->warn("Failed to remove {} cache directory for version {}", which, version);
    }
  }
  co_return std::string("null");
}

core::Task<CommandReply> delete_cache(Host host, core::Uuid version, bool offline) {
  kGravlinLog->debug("delete_cache {} {}", version, bool_text(offline));
  // Held for the whole command, the removal included.
  auto s = co_await host.state.lock();
  const auto* found = state::find_version(s->versions, version);
  if (!found) co_return core::fail("Version not found");
  const fs::path folder =
      get_cache_dir_for_version(offline ? s->config.launcher.offline_cache_path : s->config.launcher.game_cache_path, *found);
  // Claims the one cache that is deleted, so a job on the version's other cache doesn't stand in
  // the way. A running game of the version refuses either.
  CacheClaim claim(host.jobs, *s->running_games, version, !offline, offline);
  if (!claim) co_return core::fail("Cache operation in progress");
  // `folder` can be captured by reference because it lives in this coroutine's frame, which stays
  // suspended until the removal has returned.
  auto removed = co_await core::on_blocking([&folder] { return remove_cache_dir(folder); });
  if (!removed) co_return std::unexpected(removed.error());
  co_return std::string("null");
}

core::Task<CommandReply> open_folder_for_version(Host host, core::Uuid version, bool offline) {
  kGravlinLog->debug("open_folder_for_version {} {}", version, bool_text(offline));
  fs::path folder;
  {
    auto s = co_await host.state.lock();
    const auto* found = state::find_version(s->versions, version);
    if (!found) co_return core::fail("Version not found");
    folder = get_cache_dir_for_version(
        offline ? s->config.launcher.offline_cache_path : s->config.launcher.game_cache_path, *found);
  }
  // The lock is already released, so a slow disk or folder opener doesn't hold up other commands.
  std::error_code ec;
  (void)fs::status(folder, ec);
  // status follows links, so a link whose target is gone counts as missing too.
  if (ec) co_return core::fail("Cache directory does not exist");
  if (auto opened = host.open_path(folder); !opened) co_return std::unexpected(opened.error());
  co_return std::string("null");
}

}  // namespace builds
