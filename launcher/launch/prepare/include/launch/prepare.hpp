#pragma once
// The first half of a launch: from the player's choice of a server and a build to a runner command
// that is ready to start, left in the state for the game session.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/async.hpp"
#include "core/error.hpp"
#include "core/events.hpp"
#include "core/uuid.hpp"
#include "launch/launch_format.hpp"
#include "launch/process_command.hpp"
#include "launch/proxy_tasks.hpp"
#include "launch/reshade.hpp"
#include "launch/window_size.hpp"
#include "state/app_state.hpp"
#include "state/paths.hpp"
#include "state/network.hpp"

namespace launch {

// What the preparation leaves for the session.
struct PreparedLaunch {
  ProcessCommand command;  // the runner's command, wrapped by the launch profile
  std::string asset_url;   // the manifest's asset URL: the key of this launch's proxy, if any
  // Whether this launch holds a user of that proxy: only then does its end give one back. Another
  // running game may use a proxy for the same URL.
  bool proxy_user = false;
  std::optional<std::string> endpoint;  // the API host of a server with one
  core::Uuid version;      // whose cache folders the running game uses
};

// What a launch needs of the running application. Everything outlives the launch.
struct LaunchHost {
  state::SharedState& state;
  const state::AppStatics& paths;
  core::EventSink& events;
  ProxyTasks& proxies;
  MonitorFn primary_monitor;
  // Whether a cache job works on the version's folders now; empty: none ever does.
  std::function<bool(const core::Uuid&)> cache_job_running;
  // The application's exit request (the run-event rule may refuse it).
  std::function<void(int code)> request_exit;
};

// The seams tests set; the defaults are the launcher's own. Not an aggregate: pass a named one.
struct PrepOptions {
  PrepOptions() {}
  const reshade::Source* reshade_source = nullptr;  // null: the built-in source
  std::function<bool(std::string_view url)> is_local;  // empty: is_local_url
  std::function<std::uint64_t()> now_unix_seconds;     // empty: the system clock
  state::Resolver resolve;                             // empty: the system's resolver
  EnvLookup env_lookup;                                // empty: the launcher's environment
};

// The reply: seconds for the front-end to wait before starting, or none.
using LaunchDelay = std::optional<std::uint64_t>;

// Prepares the launch and stores it in the state, replacing an earlier one; the error texts are
// the front-end's. Takes the state lock briefly, runs the injector step unlocked, then holds the
// lock to the end.
core::Task<core::Result<LaunchDelay>> prep_launch(LaunchHost& host, core::Uuid server, core::Uuid version,
                                                  std::optional<std::string> session_token,
                                                  PrepOptions options = PrepOptions());

// "null" or the number.
std::string delay_to_json(const LaunchDelay& delay);

}  // namespace launch
