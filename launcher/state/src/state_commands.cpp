/*
 * Commands that rebuild the shared state from disk or hand parts of it to a caller. The coroutines
 * take the state's lock with co_await and return copies or moved-out values, so a caller holds no
 * reference into the state once the lock is gone. A successful reload_state also sets app_ready,
 * which work that needs the saved data can wait for.
 */
#include "state/state_commands.hpp"

#include "core/log.hpp"

namespace state {
namespace fs = std::filesystem;

core::OneTimeEvent& app_ready() {
  static core::OneTimeEvent ready;
  return ready;
}

namespace {
constinit core::log::Target kGravlinLog{"gravlin"};
}  // namespace

core::Task<core::Result<bool>> reload_state(SharedState& shared, core::EventSink& sink, const AppStatics& paths) {
  kGravlinLog->debug("reload_state");
  bool first_run = false;
  {
    auto s = co_await shared.lock();
    std::error_code ec;
    auto status = fs::symlink_status(paths.app_data_dir, ec);
    // Looked up before the load and the save, so that nothing they write can hide a first run. A
    // failed lookup counts as a first run too.
    first_run = ec || status.type() == fs::file_type::not_found;

    auto loaded = load_app_state(sink, paths);
    if (!loaded) co_return std::unexpected(loaded.error());  // the old state, activations included, stays

    AppState fresh = std::move(*loaded);
    // These members are carried over from the old state, since the assignment below replaces it
    // whole. A new member that must survive a reload needs a line here.
    fresh.pending_activations = std::move(s->pending_activations);
    fresh.prepared_launch = std::move(s->prepared_launch);
    fresh.temporary_tokens = std::move(s->temporary_tokens);
    fresh.proxies = std::move(s->proxies);
    fresh.running_games = s->running_games;  // keeps the count and the pending-quit flag
    *s = std::move(fresh);
    save_app_state(*s, paths);
  }
  // Set after the lock is released, so a task woken by it need not wait for this one. A failed
  // load returns earlier and doesn't set it.
  app_ready().set();
  co_return first_run;
}

core::Task<std::size_t> get_running_games(SharedState& shared) {
  kGravlinLog->debug("get_running_games");
  auto s = co_await shared.lock();
  co_return s->running_games->running_games();
}

core::Task<std::vector<ProtocolActivation>> take_pending_activations(SharedState& shared) {
  kGravlinLog->debug("take_pending_activations");
  auto s = co_await shared.lock();
  // The exchange leaves an empty queue behind, so an activation is handed out once.
  co_return std::exchange(s->pending_activations, {});
}

core::Task<VersionList> get_versions(SharedState& shared) {
  kGravlinLog->debug("get_versions");
  auto s = co_await shared.lock();
  co_return s->versions;
}

std::string import_counts_to_json(const ImportCounts& c) {
  // Doubled braces are fmt's escape for single ones: counts 2 and 1 give
  // {"version_count":2,"server_count":1}.
  return fmt::format("{{\"version_count\":{},\"server_count\":{}}}", c.version_count, c.server_count);
}

core::Task<core::Result<ImportCounts>> import_from_halvestclient(SharedState& shared, const AppStatics& paths) {
  kGravlinLog->debug("import_from_halvestclient");
  auto s = co_await shared.lock();
  auto versions = import_halvest_versions(*s, paths);
  if (!versions) co_return std::unexpected(versions.error());
  auto servers = import_halvest_servers(*s, paths);
  if (!servers) co_return std::unexpected(servers.error());
  if (*versions > 0 || *servers > 0) save_app_state(*s, paths);
  co_return ImportCounts{*versions, *servers};
}

}  // namespace state
