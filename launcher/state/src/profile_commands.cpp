/*
 * Answers the launch profile commands with JSON text. The commands that change the list hold the
 * shared lock from the edit through save_app_state, so no other holder of the lock sees a change
 * between the two. They set launch_profiles_writable once the list has changed, before saving.
 * Reading copies the list under the lock and builds the reply after releasing it.
 */
#include "state/profile_commands.hpp"

#include <algorithm>

#include "core/json_record.hpp"
#include "core/log.hpp"

namespace state {
namespace {

constinit core::log::Target kGravlinLog{"gravlin"};

// JSON text for commands that succeed with nothing to return.
const std::string null_reply = "null";

}  // namespace

core::Task<std::string> get_launch_profiles(SharedState& shared) {
  kGravlinLog->debug("get_launch_profiles");
  std::vector<LaunchProfile> copy;
  {
    auto s = co_await shared.lock();
    copy = s->launch_profiles;
  }
  // Loading sorts presets first and heavier weights before lighter ones, and new profiles go to
  // the end, so the first preset found is the heaviest one left. With none left, default_profile
  // is null.
  auto preset = std::find_if(copy.begin(), copy.end(), [](const LaunchProfile& p) { return p.preset; });
  core::json::Writer w;
  w.begin_object();
  w.key("profiles");
  core::json::write(w, copy);
  w.key("default_profile");
  if (preset != copy.end()) w.write_string(preset->uuid.to_string());
  else w.write_null();
  w.end_object();
  co_return w.take();
}

core::Task<std::string> add_launch_profile(SharedState& shared, const AppStatics& paths, std::string name,
                                           std::string command) {
  kGravlinLog->debug("add_launch_profile");
  auto s = co_await shared.lock();
  LaunchProfile profile = new_launch_profile(std::move(name), std::move(command));
  // Taken before the profile is moved into the list, because the reply needs it afterwards.
  const core::Uuid uuid = profile.uuid;
  // Appended as it is: the list is sorted again at the next load.
  s->launch_profiles.push_back(std::move(profile));
  s->launch_profiles_writable = true;
  save_app_state(*s, paths);
  co_return core::json::to_compact(uuid);
}

core::Task<core::Result<std::string>> update_launch_profile(SharedState& shared, const AppStatics& paths,
                                                            LaunchProfile profile) {
  kGravlinLog->debug("update_launch_profile");
  auto s = co_await shared.lock();
  // An unknown UUID or a preset returns here, before the flag is set and before anything is saved.
  if (auto updated = update_profile_entry(s->launch_profiles, std::move(profile)); !updated)
    co_return std::unexpected(updated.error());
  s->launch_profiles_writable = true;
  save_app_state(*s, paths);
  co_return null_reply;
}

core::Task<std::string> delete_launch_profile(SharedState& shared, const AppStatics& paths, core::Uuid uuid) {
  kGravlinLog->debug("delete_launch_profile");
  auto s = co_await shared.lock();
  // The settings may still name the profile; the next load points them at one that exists.
  if (std::erase_if(s->launch_profiles, [&](const LaunchProfile& p) { return p.uuid == uuid; }) > 0)
    s->launch_profiles_writable = true;
  // The save also runs when no profile matched; the writable flag then keeps the value it had.
  save_app_state(*s, paths);
  co_return null_reply;
}

core::Task<std::string> get_launch_profile_instructions() {
  kGravlinLog->debug("get_launch_profile_instructions");
  co_return core::json::to_compact(std::string(launch_profile_instructions));
}

}  // namespace state
