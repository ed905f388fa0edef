#pragma once
// The commands that act on the state as a whole. Each runs as a task and replies compact JSON.
#include <string>

#include "core/async.hpp"
#include "core/events.hpp"
#include "state/app_state.hpp"

namespace state {

// Set by the first reload_state: link activations wait for it.
core::OneTimeEvent& app_ready();

// Loads the state files into the state and saves them straight back. Replies true when the
// application-data folder did not exist before (a first run). What only the running process knows
// survives the reload: queued activations, running games, running proxies, the pending-quit flag,
// the prepared launch and the sign-ins without "remember".
core::Task<core::Result<bool>> reload_state(SharedState& shared, core::EventSink& sink, const AppStatics& paths);

core::Task<std::size_t> get_running_games(SharedState& shared);
core::Task<std::vector<ProtocolActivation>> take_pending_activations(SharedState& shared);
core::Task<VersionList> get_versions(SharedState& shared);

struct ImportCounts {
  std::size_t version_count = 0;
  std::size_t server_count = 0;
};
std::string import_counts_to_json(const ImportCounts& counts);
core::Task<core::Result<ImportCounts>> import_from_halvestclient(SharedState& shared, const AppStatics& paths);

}  // namespace state
