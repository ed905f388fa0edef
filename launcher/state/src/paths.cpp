/*
 * Works out the folders and files the launcher uses and keeps them in one process-wide record.
 * init_app_statics asks the platform for the base folders, lets resolve_app_statics derive the
 * paths from them, and publishes the result once. app_statics hands out that record afterwards, so
 * the init call must come first. A failure during init, a second init or an early read ends the
 * process.
 */
#include "state/paths.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/text.hpp"

namespace state {
namespace fs = std::filesystem;

core::Result<AppStatics> resolve_app_statics(const AppInfo& app, const PathRoots& roots) {
  AppStatics s;
  s.version = app.version;
  s.app_data_dir = roots.folders.roaming_app_data / app.identifier;

  // Only the 32-bit runner decides; a failed test counts as "not there".
  std::error_code ec;
  bool has_runner = fs::exists(roots.shell_resource_dir / "qxrunner.exe", ec) && !ec;
  if (has_runner) {
    s.resource_dir = roots.shell_resource_dir;
  } else {
    // A root folder counts as having a parent, but that parent is the root itself, so the second
    // test is needed to refuse it.
    if (!roots.executable_path.has_parent_path() || roots.executable_path.parent_path() == roots.executable_path)
      return core::fail("the running executable has no parent folder");
    s.resource_dir = roots.executable_path.parent_path();
  }

  // The cache and local-data folders are both the local application-data folder of the launcher.
  const fs::path local = roots.folders.local_app_data / app.identifier;
  s.launcher_logs_dir = local / "logs";
  s.log_packages_dir = local / "log_packages";
  s.unity_logs_dir = local / "unity_logs";
  s.qx_cache_dir = local / "qxcache";
  s.offline_cache_dir = local / "offline_cache";
  s.compat_data_dir = local / "compat_data";
  s.fallback_qxrunner_log_path = s.app_data_dir / "qxrunner.log";
  s.player_prefs_path = s.app_data_dir / "player_prefs.upp";
  s.reshade_dir = local / "reshade";
  return s;
}

// Steps from the launcher's own folder up to the roaming folder: "R/app" with "x/y" gives "R/x/y".
// This relies on the identifier being a single path component. An absolute second argument would
// replace the base altogether, as the path operator does.
fs::path roaming_app_data_dir(const fs::path& app_data_dir, std::string_view relative) {
  return app_data_dir.parent_path() / fs::path(relative);
}

std::string debug_form(const AppStatics& s) {
  // Quotes are put around the path text as it is; nothing inside it is escaped here.
  auto p = [](const fs::path& v) { return fmt::format("\"{}\"", core::path_to_text(v)); };
  return fmt::format(
      "AppStatics {{\n"
      "    version: \"{}\",\n    app_data_dir: {},\n    resource_dir: {},\n    launcher_logs_dir: {},\n"
      "    log_packages_dir: {},\n    unity_logs_dir: {},\n    qx_cache_dir: {},\n    offline_cache_dir: {},\n"
      "    compat_data_dir: {},\n    fallback_qxrunner_log_path: {},\n    player_prefs_path: {},\n"
      "    reshade_dir: {},\n}}",
      s.version, p(s.app_data_dir), p(s.resource_dir), p(s.launcher_logs_dir), p(s.log_packages_dir),
      p(s.unity_logs_dir), p(s.qx_cache_dir), p(s.offline_cache_dir), p(s.compat_data_dir),
      p(s.fallback_qxrunner_log_path), p(s.player_prefs_path), p(s.reshade_dir));
}

namespace {

// Null until init_app_statics succeeds, then unchanged until the process ends.
std::atomic<const AppStatics*> stored{nullptr};

// Uses abort, so no destructors or exit handlers run after the message.
[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::abort();
}

}  // namespace

void init_app_statics(const AppInfo& app) {
  auto folders = platform::known_folders();
  if (!folders) die("cannot resolve the user's folders: " + folders.error().message);
  auto exe = platform::executable_path();
  if (!exe) die(exe.error().message);
  auto resources = platform::shell_resource_dir();
  if (!resources) die(resources.error().message);
  auto resolved = resolve_app_statics(app, PathRoots{*folders, *resources, *exe});
  if (!resolved) die(resolved.error().message);
  std::fprintf(stderr, "%s\n", debug_form(*resolved).c_str());
  // Never freed: every thread may read it until the process ends.
  auto* record = new AppStatics(std::move(*resolved));
  const AppStatics* expected = nullptr;
  // The exchange succeeds only while the pointer is null, so a second call can't replace a record
  // to which others hold references. Its default ordering pairs with the acquire load in
  // app_statics: a thread that sees the pointer also sees the filled record.
  if (!stored.compare_exchange_strong(expected, record)) die("the paths record was set twice");
}

const AppStatics& app_statics() {
  const AppStatics* s = stored.load(std::memory_order_acquire);
  if (!s) die("the paths record was read before it was set");
  return *s;
}

}  // namespace state
