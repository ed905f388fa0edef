#pragma once
// The first half of a launch: from the player's choice of a server and a build to a runner command
// that is ready to start, left in the state for the game session.
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.hpp"
#include "core/error.hpp"
#include "core/events.hpp"
#include "core/task_group.hpp"
#include "core/uuid.hpp"
#include "launch/launch_format.hpp"
#include "launch/loading_screen.hpp"
#include "launch/process_command.hpp"
#include "launch/reshade.hpp"
#include "pelrox/config.hpp"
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

// The primary monitor as the desktop reports it, in physical pixels.
struct MonitorGeometry {
  int x = 0, y = 0, width = 0, height = 0;                     // the whole monitor
  int work_x = 0, work_y = 0, work_width = 0, work_height = 0;  // its work area
};
// None when there is no primary monitor or it can't be read.
using MonitorFn = std::function<std::optional<MonitorGeometry>()>;

// The largest window that, centred on the monitor, stays inside its work area; none below 640x480.
std::optional<PixelSize> native_window_size(const MonitorGeometry& monitor);
std::optional<PixelSize> native_window_size(const MonitorFn& primary_monitor);

// The first "http://" replaced by "https://", wherever it stands.
std::string upgrade_http_url(std::string_view url);

// A URL whose host is this machine or a private network: localhost and its subdomains, 10/8,
// 127/8, 169.254/16, 172.16/12, 192.168/16, or ::1. Unparsable URLs and URLs without a host: false.
bool is_local_url(std::string_view url);

// The offline folder as the runner reads it: a file URL of its absolute path with the bytes that
// would change the URL percent-encoded, and the plain path of its main file.
std::string offline_folder_url(const std::filesystem::path& folder);
std::filesystem::path offline_main_file(const std::filesystem::path& folder);

// Owns the local asset proxies' tasks for as long as they run: each listener, and every accepted
// connection (which runs on after its listener stopped). One per application. `place`, when given,
// puts each listener and connection on an executor that runs one handler at a time (a runtime's
// pinned executors: a connection then never hands a completion to another thread); without it
// each gets a strand of `ex`.
class ProxyTasks {
 public:
  explicit ProxyTasks(core::Executor ex, std::function<core::Executor()> place = {})
      : ex_(ex), connections_(ex, std::move(place)), reapers_(ex) {}
  ~ProxyTasks();
  ProxyTasks(const ProxyTasks&) = delete;
  ProxyTasks& operator=(const ProxyTasks&) = delete;

  // Where to make the next listener's socket; start() runs the listener there.
  core::Executor listener_executor() { return connections_.next_executor(); }
  // Runs the listener, made on listener_executor(); cancelling the returned group stops it. This
  // owner keeps the group until its listener has ended, so dropping the handle never frees it
  // under a task that is still ending; then it lets go of it.
  std::shared_ptr<core::TaskGroup> start(boost::asio::ip::tcp::acceptor listener, pelrox::ProxyConfig config);
  // Stops every listener and connection and waits for them.
  core::Task<void> stop_all();
  // The listeners' groups still held: those of running listeners, and of ended ones for the moment
  // it takes to let them go.
  std::size_t listener_count() const;

 private:
  using Listeners = std::list<std::shared_ptr<core::TaskGroup>>;
  core::Task<void> release_when_ended(Listeners::iterator it);

  core::Executor ex_;
  core::TaskGroup connections_;
  // One per listener: waits for it to end, then drops its group.
  core::TaskGroup reapers_;
  mutable std::mutex m_;
  Listeners listeners_;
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
