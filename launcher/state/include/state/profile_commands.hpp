#pragma once
// The commands on the launch profiles. Each runs as a task; a reply is compact JSON, a failure its
// error text.
#include <string>

#include "core/async.hpp"
#include "core/error.hpp"
#include "state/app_state.hpp"

namespace state {

inline constexpr std::string_view launch_profile_instructions =
    "Please ensure you have extracted the Tervane Launcher, or download the installer instead.";

// {"profiles":[LaunchProfile...],"default_profile":uuid-or-null}, the first preset as the default.
core::Task<std::string> get_launch_profiles(SharedState& shared);
// Appends a user profile with a new identifier (no rule on name or command); the identifier.
core::Task<std::string> add_launch_profile(SharedState& shared, const AppStatics& paths, std::string name,
                                           std::string command);
// Replaces a user profile; the stored preset flag is kept. null.
core::Task<core::Result<std::string>> update_launch_profile(SharedState& shared, const AppStatics& paths,
                                                            LaunchProfile profile);
// Removes every profile with this identifier, presets too. null.
core::Task<std::string> delete_launch_profile(SharedState& shared, const AppStatics& paths, core::Uuid uuid);
// The fixed hint text as a JSON string; takes no lock.
core::Task<std::string> get_launch_profile_instructions();

}  // namespace state
