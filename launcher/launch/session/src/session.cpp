// The game session: start, presence and feed while the game runs, clean-up, exit decision.
#include "launch/session.hpp"

#include <boost/asio/this_coro.hpp>

#include "core/log.hpp"
#include "core/task_group.hpp"
#include "core/text.hpp"
#include "launch/process.hpp"
#include "launch/runner_contract.hpp"
#include "presence/presence.hpp"
#include "unity_logs.hpp"

namespace launch {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using Clock = std::chrono::system_clock;

namespace {

constinit core::log::Target kGravlinLog{"gravlin"};

void fill_default_hooks(SessionHooks& h) {
  if (!h.set_presence)
    h.set_presence = [](std::string endpoint, Clock::time_point start) {
      return presence::update_presence(std::nullopt, std::move(endpoint), start);
    };
  if (!h.clear_presence) h.clear_presence = [] { return presence::clear_presence(); };
  if (!h.open_feed)
    h.open_feed = [](std::string endpoint, std::string token) {
      return presence::open_feed_socket(std::move(endpoint), std::move(token));
    };
  if (!h.run_feed)
    h.run_feed = [](presence::FeedSocket socket, std::string endpoint, Clock::time_point start) {
      return presence::run_feed_socket(std::move(socket), std::move(endpoint), start);
    };
  if (!h.now) h.now = [] { return Clock::now(); };
}

std::tm local_time(Clock::time_point t) {
  const std::time_t seconds = Clock::to_time_t(t);
  std::tm out{};
  localtime_r(&seconds, &out);
  return out;
}

// The log folder and files, told to the runner through its command.
std::optional<fs::path> set_up_logs(ProcessCommand& cmd, const state::AppStatics& paths, Clock::time_point start) {
  const std::tm tm = local_time(start);
  const fs::path named = paths.unity_logs_dir / unity_log_folder_name(tm);
  auto folder = create_unity_log_folder(paths.unity_logs_dir, tm);
  fs::path runner_log;
  if (folder) {
    cmd.env.set(std::string(runner::env_log_dir), core::path_to_text(*folder));
    kGravlinLog->debug("Unity log path: {}", core::path_to_text(*folder));
    runner_log = *folder / runner::runner_log;
  } else {
    kGravlinLog->warn("Could not create Unity logs directory ({}); logs will go to AppData", core::path_to_text(named));
    runner_log = paths.fallback_qxrunner_log_path;
  }
  const fs::path dir = folder ? *folder : named;
  cmd.arguments.emplace_back(runner::arg_log_file);
  cmd.arguments.push_back(core::path_to_text(runner_log));
  cmd.env.set(std::string(runner::env_gfx_log), core::path_to_text(dir / runner::gfx_log));
  cmd.stdin_target = Stdio::null();
  auto stream = [&](std::string_view file, std::string_view what) {
    auto opened = Stdio::create_file(dir / file);
    if (opened) return std::move(*opened);
    kGravlinLog->warn("Could not create {} log file ({}); {} will be null", what, opened.error().message, what);
    return Stdio::null();
  };
  cmd.stdout_target = stream(runner::stdout_log, "stdout");
  cmd.stderr_target = stream(runner::stderr_log, "stderr");
  return folder;
}

// The feed as a task of its own: opens it, then follows it until cancelled. The hooks
// are its own copies, so it never reaches into the session's frame.
core::Task<void> follow_feed(decltype(SessionHooks::open_feed) open, decltype(SessionHooks::run_feed) run,
                             std::string endpoint, std::string token, Clock::time_point start) {
  auto socket = co_await open(endpoint, std::move(token));
  if (!socket) {
    // The game ending first is not the feed's failure.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
    kGravlinLog->warn("Failed to open feed WebSocket: {}", socket.error().message);
    co_return;
  }
  kGravlinLog->debug("Opened feed WebSocket successfully");
  co_await run(std::move(*socket), std::move(endpoint), start);
}

}  // namespace

core::Task<core::Result<std::uint32_t>> do_launch(LaunchHost& host, std::optional<std::string> session_token,
                                                  SessionHooks hooks) {
  fill_default_hooks(hooks);
  kGravlinLog->debug("do_launch");

  // Under the lock: the prepared launch taken, its logs set up, the game started and counted.
  std::optional<state::SharedState::Access> s(co_await host.state.lock());
  std::shared_ptr<PreparedLaunch> launch = std::exchange((*s)->prepared_launch, nullptr);
  if (!launch) co_return core::fail("No launch prepared");
  const Clock::time_point start = hooks.now();
  ProcessCommand cmd = launch->command;
  auto folder = set_up_logs(cmd, host.paths, start);
  auto process = start_launch_command(cmd);
  if (!process) co_return std::unexpected(process.error());
  auto facts = (*s)->running_games;
  state::ProcessFacts::GameHold game = state::hold_game(facts);
  state::ProcessFacts::VersionHold version = state::hold_version(facts, launch->version);
  RunningLogFolder running_folder(folder);
  const bool discord = (*s)->config.launcher.discord_integration;
  s.reset();

  // Presence and, with it and a session token, the feed.
  bool presence_set = false;
  core::TaskGroup feed(co_await asio::this_coro::executor);
  bool feed_running = false;
  if (discord && launch->endpoint) {
    auto activity = co_await hooks.set_presence(*launch->endpoint, start);
    if (activity) {
      kGravlinLog->debug("Set Discord activity successfully: {}", *activity);
      presence_set = true;
    } else {
      kGravlinLog->warn("Failed to set Discord activity: {}", activity.error().message);
    }
  }
  if (presence_set && session_token) {
    // Opened beside the wait for the game: a server slow to answer never holds up the game's end.
    feed.spawn(follow_feed(hooks.open_feed, hooks.run_feed, *launch->endpoint, *session_token, start));
    feed_running = true;
  }

  // The game's end, then the feed stops before anything else is cleaned up.
  auto exit_code = co_await process->async_wait();
  if (feed_running) {
    feed.cancel();
    co_await feed.wait();
    kGravlinLog->debug("Shutdown feed WebSocket");
  }

  // Under the lock again: the proxy, the presence, the log folder and the counts given back, then
  // whether the launcher ends with the game.
  s.emplace(co_await host.state.lock());
  if (launch->proxy_user) state::release_proxy(**s, launch->asset_url);
  if (presence_set) {
    if (auto cleared = co_await hooks.clear_presence(); cleared)
      kGravlinLog->debug("Cleared Discord activity successfully");
    else
      kGravlinLog->warn("Failed to clear Discord activity: {}", cleared.error().message);
  }
  running_folder.release();
  remove_old_unity_logs(host.paths.unity_logs_dir);
  version.release();
  game.release();

  if ((*s)->windows_hidden() || (*s)->config.launcher.launch_behavior == state::LaunchBehavior::quit) {
    if (host.request_exit) host.request_exit(0);
    co_return 0u;
  }
  s.reset();
  if (!exit_code) co_return std::unexpected(exit_code.error());
  kGravlinLog->debug("Process exited with code: Some({})", *exit_code);
  co_return *exit_code;
}

}  // namespace launch
