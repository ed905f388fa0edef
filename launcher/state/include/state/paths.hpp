#pragma once
// The process-wide paths record: the launcher's version and the folders and files by which every
// subsystem finds its data. Resolved once at start-up; read without locking afterwards.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/known_folders.hpp"

namespace state {

// What the application context tells about the launcher.
struct AppInfo {
  std::string product_name = "Tervane Launcher";
  std::string identifier = "TervaneLauncher";
  std::string version = "0.9.1";
};

struct AppStatics {
  std::string version;
  std::filesystem::path app_data_dir;
  std::filesystem::path resource_dir;
  std::filesystem::path launcher_logs_dir;
  std::filesystem::path log_packages_dir;
  std::filesystem::path unity_logs_dir;
  std::filesystem::path qx_cache_dir;
  std::filesystem::path offline_cache_dir;
  std::filesystem::path compat_data_dir;
  std::filesystem::path fallback_qxrunner_log_path;
  std::filesystem::path player_prefs_path;
  std::filesystem::path reshade_dir;
};

// The roots the record is resolved from; tests pass their own.
struct PathRoots {
  platform::KnownFolders folders;
  std::filesystem::path shell_resource_dir;
  std::filesystem::path executable_path;
};

// Resolves the record from its roots. Creates nothing on disk. Fails when the executable path has
// no parent folder and the resource folder does not hold the 32-bit runner.
core::Result<AppStatics> resolve_app_statics(const AppInfo& app, const PathRoots& roots);

// The parent of app_data_dir (the roaming application-data folder) joined with a relative path:
// where other programs of the user keep their data.
std::filesystem::path roaming_app_data_dir(const std::filesystem::path& app_data_dir, std::string_view relative);

// The multi-line debug form: the type name, then every field with its value, in order.
std::string debug_form(const AppStatics& s);

// Resolves from this system's folders, writes the debug form to standard error and stores the
// record. A second call, or a failure to resolve, ends the process.
void init_app_statics(const AppInfo& app);

// The stored record; reading it before init_app_statics ends the process.
const AppStatics& app_statics();

}  // namespace state
