#pragma once
// The one-time move of the web player's own preferences file for the game to the launcher's file.
#include <filesystem>

#include "launch/process_command.hpp"
#include "state/paths.hpp"

namespace launch {

// The web player's own file for the game, under the roaming folder beside the launcher's
// application-data folder.
std::filesystem::path old_player_prefs_path(const state::AppStatics& paths);

// When the launcher's file is missing and the old one is there: copies the old preferences without
// "UnityGraphicsQuality", or byte for byte when the old file can't be read whole. Logs every
// problem; never fails.
void migrate_player_prefs(const state::AppStatics& paths);

// Points the runner at the launcher's file (UNITY_QX_PREFS_FILE), before a profile may override it.
void set_player_prefs_variable(ProcessCommand& runner, const state::AppStatics& paths);

}  // namespace launch
