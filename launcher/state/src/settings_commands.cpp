#include "state/settings_commands.hpp"

#include <algorithm>

#include "core/log.hpp"

namespace state {
namespace {

constinit core::log::Target kGravlinLog{"gravlin"};

const std::string null_reply = "null";

}  // namespace

core::Task<std::string> get_config(SharedState& shared) {
  kGravlinLog->debug("get_config");
  Config copy;
  {
    auto s = co_await shared.lock();
    copy = s->config;
  }
  co_return config_to_json(copy);
}

core::Task<std::string> update_config(SharedState& shared, const AppStatics& paths, Config config) {
  kGravlinLog->debug("update_config");
  auto s = co_await shared.lock();
  s->config = std::move(config);
  // Written even when the file was unreadable at the last load: the user's settings are the truth now.
  s->config_writable = true;
  save_app_state(*s, paths);
  co_return null_reply;
}

core::Task<std::string> reset_launcher_config(SharedState& shared, const AppStatics& paths) {
  kGravlinLog->debug("reset_launcher_config");
  LauncherSettings defaults = default_launcher_settings(paths);
  auto s = co_await shared.lock();
  s->config.launcher = std::move(defaults);
  s->config_writable = true;
  save_app_state(*s, paths);
  co_return null_reply;
}

core::Task<std::string> reset_game_config(SharedState& shared, const AppStatics& paths) {
  kGravlinLog->debug("reset_game_config");
  GameSettings defaults = default_game_settings();
  auto s = co_await shared.lock();
  // The presets come back with new identifiers; the user's own profiles stay. An unreadable profiles
  // file stays unwritten all the same: the next load makes the same presets from nothing.
  load_preset_profiles(s->launch_profiles, true);
  auto preset = std::find_if(s->launch_profiles.begin(), s->launch_profiles.end(),
                             [](const LaunchProfile& p) { return p.preset; });
  if (preset != s->launch_profiles.end()) defaults.launch_profile = preset->uuid;
  s->config.game = std::move(defaults);
  s->config_writable = true;
  save_app_state(*s, paths);
  co_return null_reply;
}

}  // namespace state
