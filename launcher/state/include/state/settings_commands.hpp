#pragma once
// The commands that read and change the settings. Each runs as a task and answers compact JSON.
// The changing ones save the state while they hold its lock, so the files always match one state.
#include <string>

#include "core/async.hpp"
#include "state/app_state.hpp"

namespace state {

// The whole settings record.
core::Task<std::string> get_config(SharedState& shared);
// Replaces both halves as given, unchecked; answers null.
core::Task<std::string> update_config(SharedState& shared, const AppStatics& paths, Config config);
// The launcher half back to its built-in values; answers null.
core::Task<std::string> reset_launcher_config(SharedState& shared, const AppStatics& paths);
// The game half back to its defaults, the built-in presets made afresh and the first preset
// chosen; answers null.
core::Task<std::string> reset_game_config(SharedState& shared, const AppStatics& paths);

}  // namespace state
