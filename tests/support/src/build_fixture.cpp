/*
 * Writes a generated build to disk as an offline or game cache, serves it over HTTP routes, and
 * records what validation reports about it. BuildServer picks each reply from the build's files
 * unless a test has set an override, and counts requests by name. EventLog collects events through
 * its callback and answers queries with copies. Both guard their changing data with a mutex, since
 * requests and events may arrive on other threads.
 */
#include "test_support/build_fixture.hpp"

#include "qxbuildtool/names.hpp"
#include "qxbuildtool/testing.hpp"
#include "test_support/test_pki.hpp"

namespace qxtest {

using test_support::Reply;

void write_offline_cache(const fs::path& folder, const BuildFiles& files) {
  fs::create_directories(folder);
  if (files.main) write_bytes(folder / "main.unity3d", *files.main);
  for (const auto& [name, content] : files.bundles) write_bytes(folder / name, content);
}

void write_game_cache(const fs::path& folder, const BuildFiles& files) {
  fs::create_directories(folder);
  for (const auto& [name, unpacked] : files.unpacked) {
    // Game cache folders use the sanitized bundle name, while the offline cache above keeps names
    // as they are.
    for (const auto& [file, content] : unpacked) write_bytes(folder / qxbuildtool::sanitize_name(name) / file, content);
  }
}

BuildServer::BuildServer(BuildFiles files) : files_(std::move(files)) {
  // The handler keeps `this`, so the object must stay at one address while the server runs.
  server.route_prefix("GET", "/build/", [this](const test_support::RecordedRequest& r) {
    std::string name = r.path.substr(std::string_view("/build/").size());
    const std::string* content = nullptr;
    if (name == "main.unity3d" && files_.main) content = &*files_.main;
    if (auto it = files_.bundles.find(name); it != files_.bundles.end()) content = &it->second;
    Override o;
    std::size_t n = 0;
    {
      std::lock_guard lock(m_);
      // The count before this request: the first gets 0, the second 1, after which gets() returns
      // 2. Names that end in a 404 count too.
      n = counts_[name]++;
      // Copied so that it runs after the lock is released; an override may then call gets()
      // without blocking on itself.
      if (auto it = overrides_.find(name); it != overrides_.end()) o = it->second;
    }
    static const std::string none;
    // Checked before the 404, so an override can also answer for a name the build lacks; it then
    // receives empty content.
    if (o) return o(n, content ? *content : none);
    if (!content) return Reply::text("Not Found", 404);
    return Reply::bytes(*content);
  });
}

void BuildServer::override_file(const std::string& name, Override reply) {
  std::lock_guard lock(m_);
  overrides_[name] = std::move(reply);
}

std::size_t BuildServer::gets(const std::string& name) const {
  std::lock_guard lock(m_);
  auto it = counts_.find(name);
  return it == counts_.end() ? 0 : it->second;
}

qxbuildtool::ValidationCallback EventLog::callback() {
  // The callback keeps `this`, so the log must outlive it.
  return qxbuildtool::make_validation_callback(
      [this](const core::Uuid& build, std::string_view item, qxbuildtool::ValidationEvent event) {
        std::lock_guard lock(m_);
        entries_.push_back({build, std::string(item), std::move(event)});
      });
}

std::vector<qxbuildtool::ValidationEvent> EventLog::for_item(const std::string& item) const {
  std::lock_guard lock(m_);
  std::vector<qxbuildtool::ValidationEvent> out;
  for (const auto& e : entries_) {
    if (e.item == item) out.push_back(e.event);
  }
  return out;
}

std::vector<std::string> EventLog::items() const {
  std::lock_guard lock(m_);
  std::vector<std::string> out;
  for (const auto& e : entries_) {
    // Keeps first-seen order: events for a, b, a give a, b.
    if (std::find(out.begin(), out.end(), e.item) == out.end()) out.push_back(e.item);
  }
  return out;
}

bool EventLog::failed(const std::string& item) const {
  auto events = for_item(item);
  // Only the last event decides, so a failure followed by another event does not count.
  return !events.empty() && std::holds_alternative<qxbuildtool::Failed>(events.back());
}

std::vector<qxbuildtool::DownloadProgress> EventLog::downloads(const std::string& item) const {
  std::vector<qxbuildtool::DownloadProgress> out;
  // for_item() takes the lock itself, so it must not be held here.
  for (const auto& e : for_item(item)) {
    if (auto* d = std::get_if<qxbuildtool::DownloadProgress>(&e)) out.push_back(*d);
  }
  return out;
}

std::vector<core::Uuid> EventLog::builds() const {
  std::lock_guard lock(m_);
  std::vector<core::Uuid> out;
  for (const auto& e : entries_) out.push_back(e.build);
  return out;
}

void use_test_download_client(std::chrono::milliseconds stall) {
  static std::mutex m;
  static std::optional<std::chrono::milliseconds> current;
  std::lock_guard lock(m);
  // `current` starts empty, so the first call installs a client; later calls with the same stall
  // time keep it.
  if (current == stall) return;
  auto options = qxbuildtool::testing::default_download_client_options();
  options.stall_timeout = stall;
  qxbuildtool::testing::use_download_client(test_support::trusting_test_ca(options));
  current = stall;
}

std::vector<std::string> list_files(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), folder).string());
  }
  // Directory iteration has no fixed order; sorting lets tests compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace qxtest
