#pragma once
// The second half of a launch: the game session from the start of the prepared command to the
// runner's exit, with its per-launch log folder, the running-games count, Discord presence and the
// server's event feed, the clean-up and the decision whether the launcher ends with the game.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/async.hpp"
#include "core/error.hpp"
#include "launch/prepare.hpp"
#include "presence/feed.hpp"

namespace launch {

// At least five characters, beginning with "logs_".
bool is_unity_log_folder_name(const std::filesystem::path& name);

// "logs_" and the local start time, "%Y-%m-%d_%H-%M-%S".
std::string unity_log_folder_name(const std::tm& local_start);

// That name in the folder; a second launch in the same second gets "_1", "_2", ... added.
// Creates the folder (and its parents); none when it could not be made.
std::optional<std::filesystem::path> create_unity_log_folder(const std::filesystem::path& logs_dir,
                                                             const std::tm& local_start);

// Keeps the ten newest per-launch log folders (by name) and removes the rest, sparing the folders
// of games that still run. Files, links and other names are never touched. Never fails.
void remove_old_unity_logs(const std::filesystem::path& logs_dir);

// The presence, the feed and the clock, replaceable in tests. Not an aggregate: pass a named one.
struct SessionHooks {
  SessionHooks() {}
  // Shows the activity (no state line); answers Discord's confirmation.
  std::function<core::Task<core::Result<std::string>>(std::string endpoint, std::chrono::system_clock::time_point start)>
      set_presence;
  std::function<core::Task<core::Status>()> clear_presence;
  std::function<core::Task<core::Result<presence::FeedSocket>>(std::string endpoint, std::string session_token)>
      open_feed;
  std::function<core::Task<void>(presence::FeedSocket socket, std::string endpoint,
                                 std::chrono::system_clock::time_point start)>
      run_feed;
  std::function<std::chrono::system_clock::time_point()> now;
};

// Starts the prepared launch and answers the runner's exit code once it has ended, or 0 when the
// launcher ends with it. Errors: "No launch prepared", "{start error} (launch command was: {line})",
// the error of waiting for the runner.
core::Task<core::Result<std::uint32_t>> do_launch(LaunchHost& host, std::optional<std::string> session_token,
                                                  SessionHooks hooks = SessionHooks());

}  // namespace launch
