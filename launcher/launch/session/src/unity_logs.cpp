// The per-launch log folders: one per launch, the ten newest kept.
#include <algorithm>
#include <mutex>
#include <set>

#include "core/file_write.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "launch/runner_contract.hpp"
#include "launch/session.hpp"
#include "unity_logs.hpp"

namespace launch {

namespace fs = std::filesystem;

namespace {

constinit core::log::Target kUtilLog{"gravlin::util"};

constexpr std::size_t kKeptLogFolders = 10;
// Same-second launches beyond this many share nothing but fall back to the application's log.
constexpr int kMaxSuffix = 1000;

std::mutex& running_m() {
  static std::mutex m;
  return m;
}
std::multiset<fs::path>& running_folders() {
  static std::multiset<fs::path> s;
  return s;
}

bool folder_in_use(const fs::path& folder) {
  std::lock_guard lock(running_m());
  return running_folders().contains(folder.lexically_normal());
}

}  // namespace

RunningLogFolder::RunningLogFolder(std::optional<fs::path> folder) : folder_(std::move(folder)) {
  if (!folder_) return;
  std::lock_guard lock(running_m());
  running_folders().insert(folder_->lexically_normal());
}

void RunningLogFolder::release() {
  if (!folder_) return;
  std::lock_guard lock(running_m());
  auto& s = running_folders();
  if (auto it = s.find(folder_->lexically_normal()); it != s.end()) s.erase(it);
  folder_.reset();
}

bool is_unity_log_folder_name(const fs::path& name) {
  const std::string text = core::path_to_text(name);
  return text.size() >= 5 && text.starts_with(runner::log_dir_prefix);
}

std::string unity_log_folder_name(const std::tm& local_start) {
  char stamp[64] = "";
  std::strftime(stamp, sizeof stamp, std::string(runner::log_dir_time_format).c_str(), &local_start);
  return std::string(runner::log_dir_prefix) + stamp;
}

std::optional<fs::path> create_unity_log_folder(const fs::path& logs_dir, const std::tm& local_start) {
  const std::string base = unity_log_folder_name(local_start);
  std::error_code ec;
  fs::create_directories(logs_dir, ec);
  for (int n = 0; n <= kMaxSuffix; ++n) {
    fs::path folder = logs_dir / (n == 0 ? base : base + "_" + std::to_string(n));
    // A folder of that name is an earlier launch of the same second; anything else in the way,
    // or a place that can't be written, means there is no folder for this launch.
    if (fs::create_directory(folder, ec)) return folder;
    if (ec || !fs::is_directory(fs::symlink_status(folder, ec))) return std::nullopt;
  }
  return std::nullopt;
}

void remove_old_unity_logs(const fs::path& logs_dir) {
  std::error_code ec;
  fs::directory_iterator it(logs_dir, ec);
  if (ec) return;
  std::vector<fs::path> folders;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    if (!it->is_directory(sec) || it->is_symlink(sec) || sec) continue;
    if (is_unity_log_folder_name(it->path().filename())) folders.push_back(it->path());
  }
  // The names carry the zero-padded start time: the newest sorts last byte by byte.
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) { return b.native() < a.native(); });
  for (std::size_t i = kKeptLogFolders; i < folders.size(); ++i) {
    if (folder_in_use(folders[i])) continue;
    fs::remove_all(folders[i], ec);
    if (ec) kUtilLog->warn("Failed to remove old Unity logs at {}: {}", core::path_to_text(folders[i]), core::os_error_text(ec.value()));
  }
}

}  // namespace launch
