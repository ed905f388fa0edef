#pragma once
// What commands and background work may ask of the running application. The shell implements it
// on the desktop framework; tests implement it with a recorder.
#include <filesystem>
#include <string>

#include "builds/cache_jobs.hpp"
#include "core/async.hpp"
#include "core/error.hpp"
#include "core/events.hpp"
#include "launch/proxy_tasks.hpp"
#include "launch/window_size.hpp"
#include "state/app_state.hpp"
#include "state/paths.hpp"
#include "update/updater.hpp"

namespace shell {

// Events (core::EventSink::emit) go to the pages' listeners from any thread; the payload is JSON
// text and reaches the page as data.
class AppHandle : public core::EventSink {
 public:

  // Asks the event loop to end (the run-event rule may refuse it while games run). Any thread.
  virtual void request_exit(int code) = 0;
  // The same, then the launcher starts again with the same arguments.
  virtual void request_restart() = 0;

  virtual void show_all_windows() = 0;
  virtual void hide_all_windows() = 0;

  // Opens a folder in the system's file manager.
  virtual core::Status open_path(const std::filesystem::path& path) = 0;
  // Shows a file selected in the system's file manager. Any thread; may block for a while.
  virtual core::Status reveal_item(const std::filesystem::path& path) = 0;

  // The pending updates registered for a window, by its label. Any thread.
  virtual update::ResourceTable& window_resources(std::string_view label) = 0;

  // The asynchronous runtime that long commands and background jobs run on.
  virtual core::Executor executor() = 0;

  // The launcher's state, behind its lock; registered by the set-up hook before any command runs.
  virtual state::SharedState& state() = 0;
  // The paths record the state is loaded from and saved to; set before any command runs.
  virtual const state::AppStatics& paths() = 0;

  // The primary monitor as the desktop last reported it (geometry and work area, physical
  // pixels); none without one. Any thread, without waiting for the main thread.
  virtual std::optional<launch::MonitorGeometry> primary_monitor() = 0;
  // Owns the local asset proxies' tasks; lives as long as the runtime's tasks may use it.
  virtual launch::ProxyTasks& proxy_tasks() = 0;
  // The cache jobs of this application: their job sets, locks and running tasks.
  virtual builds::CacheJobs& cache_jobs() = 0;
};

}  // namespace shell
