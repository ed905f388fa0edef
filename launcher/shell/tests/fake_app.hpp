#pragma once
// The application as commands see it: a real launcher state over a temporary installation and
// user folders (with the built-in defaults), recording the events and requests commands make.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/file_write.hpp"
#include "shell/app_handle.hpp"
#include "shell/dispatcher.hpp"
#include "test_support/recording_sink.hpp"
#include "test_support/test_dir.hpp"

namespace shell_test {

class FakeApp : public shell::AppHandle {
 public:
  FakeApp() {
    namespace fs = std::filesystem;
    // The release feed on a closed loopback port: no test reaches the build's default address.
    setenv("TERVANE_UPDATE_BASE_URL", "https://127.0.0.1:1/feed", 0);
    auto roots = state::PathRoots{{dir.path() / "roaming", dir.path() / "local"}, dir.path() / "res",
                                  dir.path() / "res" / "tervane_launcher"};
    statics = state::resolve_app_statics({}, roots).value();
    fs::create_directories(statics.resource_dir);
    fs::copy(SHELL_TEST_DEFAULTS, statics.resource_dir / "defaults", fs::copy_options::recursive);
    shared = std::make_unique<state::SharedState>(state::startup_state(statics));
    jobs = std::make_unique<builds::CacheJobs>(runtime.executor());
  }

  core::Status emit(std::string_view event, std::string payload) override { return sink.emit(event, std::move(payload)); }
  void request_exit(int code) override { exits.push_back(code); }
  void request_restart() override { ++restarts; }
  void show_all_windows() override { ++shown; }
  void hide_all_windows() override {}
  core::Status open_path(const std::filesystem::path& path) override {
    opened.push_back(path);
    return {};
  }
  core::Status reveal_item(const std::filesystem::path& path) override {
    revealed.push_back(path);
    return reveal_result;
  }
  update::ResourceTable& window_resources(std::string_view label) override {
    EXPECT_EQ(label, "main");
    return resources;
  }
  core::Executor executor() override { return runtime.executor(); }
  state::SharedState& state() override { return *shared; }
  const state::AppStatics& paths() override { return statics; }
  std::optional<launch::MonitorGeometry> primary_monitor() override { return monitor; }
  launch::ProxyTasks& proxy_tasks() override { return proxies; }
  builds::CacheJobs& cache_jobs() override { return *jobs; }

  std::filesystem::path file(const std::string& name) const { return statics.app_data_dir / name; }
  // A state file's text; "" when it is not there.
  std::string read(const std::string& name) const { return core::read_file(file(name)).value_or(""); }
  void write(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories(statics.app_data_dir);
    ASSERT_TRUE(core::write_file_atomic(file(name), text));
  }

  TestDir dir;
  state::AppStatics statics;
  test_support::RecordingSink sink;
  std::unique_ptr<state::SharedState> shared;
  std::vector<int> exits;
  int restarts = 0;
  int shown = 0;
  std::vector<std::filesystem::path> revealed;
  core::Status reveal_result;
  update::ResourceTable resources;
  std::optional<launch::MonitorGeometry> monitor;
  std::vector<std::filesystem::path> opened;
  // Before the runtime: a job the runtime still holds when it stops may touch it.
  std::unique_ptr<builds::CacheJobs> jobs;
  core::Runtime runtime{2};  // stopped before what its tasks use goes
  launch::ProxyTasks proxies{runtime.executor()};
  shell::Dispatcher dispatcher{*this};  // ends before the runtime stops
};

struct Answer {
  bool known = false;
  shell::Reply reply;
  std::thread::id thread;
};

inline Answer call(FakeApp& app, std::string_view name, std::string_view args = "{}") {
  std::promise<std::pair<shell::Reply, std::thread::id>> done;
  auto fut = done.get_future();
  Answer a;
  a.known = app.dispatcher.dispatch_command(name, args, [&done](shell::Reply r) {
    done.set_value({std::move(r), std::this_thread::get_id()});
  });
  if (!a.known) return a;
  if (fut.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "no reply from " << name;
    return a;
  }
  std::tie(a.reply, a.thread) = fut.get();
  return a;
}

inline std::string text_of(const shell::Reply& r) { return r ? "ok:" + *r : "err:" + r.error().message; }

// The reply text of a command ("ok:..." or "err:...").
inline std::string reply_of(FakeApp& app, std::string_view name, std::string_view args = "{}") {
  auto a = call(app, name, args);
  if (!a.known) return "unknown command";
  return text_of(a.reply);
}

}  // namespace shell_test
