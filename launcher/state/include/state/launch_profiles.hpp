#pragma once
// Launch profiles: named command templates around the game runner's command ("{}" is the runner's
// whole command), the built-in presets, the profiles file `launch_profiles.json` and its load
// (preset merge, sort, clean-up of stale compatibility-data folders, repair of the selection).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json_record.hpp"
#include "core/uuid.hpp"
#include "state/paths.hpp"
#include "state/settings.hpp"

namespace state {

struct LaunchProfile {
  core::Uuid uuid;
  std::string name;
  std::string command;
  bool preset = false;                // a built-in preset; the user's own profiles are false
  std::optional<std::int64_t> weight;  // sort weight; absent sorts as 0
  bool operator==(const LaunchProfile&) const = default;
};

struct LaunchProfiles {
  std::vector<LaunchProfile> profiles;
  bool operator==(const LaunchProfiles&) const = default;
};

// A user profile with a new random UUID and no weight.
LaunchProfile new_launch_profile(std::string name, std::string command);
// A preset with a new random UUID.
LaunchProfile new_preset_profile(std::string name, std::string command, std::optional<std::int64_t> weight);

// Stable: presets first, then higher weight first (absent = 0), then name in byte order.
void sort_launch_profiles(std::vector<LaunchProfile>& profiles);

// Merges the built-in presets into the list and sorts it. A stored preset named like a built-in one
// takes its definition and keeps its own UUID (the first such one only); other stored presets are
// dropped; user profiles stay. reset: drop every stored preset first (fresh UUIDs).
void load_preset_profiles(std::vector<LaunchProfile>& profiles, bool reset);

// app_data_dir / "launch_profiles.json"
std::filesystem::path launch_profiles_path(const AppStatics& paths);

struct LoadedLaunchProfiles {
  std::vector<LaunchProfile> profiles;
  // The file is there but could not be read: leave it unwritten (the compatibility-data folders
  // were not pruned either).
  bool file_unreadable = false;
};

// Loads the profiles file (falling back to the presets, plus a "Custom Profile" made of an older
// `launch_command`), prunes `compat_data_dir` of folders that name no current profile, and points
// `settings.launch_profile` at a profile of the list.
LoadedLaunchProfiles load_launch_profiles(GameSettings& settings, const AppStatics& paths);

// Replaces the stored user profile with the same UUID, in place (no re-sort). The stored `preset`
// flag is kept, so an update never turns a user profile into a preset.
// Errors: "Launch profile with UUID {} not found", "Cannot modify preset launch profile".
core::Status update_profile_entry(std::vector<LaunchProfile>& profiles, LaunchProfile profile);

std::string launch_profiles_to_pretty_json(const std::vector<LaunchProfile>& profiles);  // the file form

}  // namespace state

template <>
struct core::json::Codec<state::LaunchProfile> : core::json::RecordCodec<state::LaunchProfile> {
  static const Record<state::LaunchProfile>& record();
};
template <>
struct core::json::Codec<state::LaunchProfiles> : core::json::RecordCodec<state::LaunchProfiles> {
  static const Record<state::LaunchProfiles>& record();
};
