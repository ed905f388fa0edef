/*
 * Gives each test a fresh launch environment, helpers to fill it, and access to what a launch
 * preparation produced. A test adds a version and a server to the shared state, then calls prep(),
 * which runs launch::prep_launch() on the fixture's own runtime. Afterwards it looks at
 * prepared(), alerts() or exits. The helpers reach the state through with_state() and its lock.
 * The launch host is built from the other members, so their declaration order matters.
 */
#pragma once
// A launcher for launch tests: a state over a temporary installation, the fake game server, an
// HTTPS asset host trusted by the shared client and by the proxy, and the application's side of a
// launch (events, monitor, exit requests) recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async.hpp"
#include "core/http.hpp"
#include "core/uuid.hpp"
#include "launch/prepare.hpp"
#include "pelrox/tls.hpp"
#include "qxbuildtool/manifest.hpp"
#include "state/launch_profiles.hpp"
#include "test_support/fake_game_server.hpp"
#include "test_support/https_server.hpp"
#include "test_support/recording_sink.hpp"
#include "test_support/run_task.hpp"
#include "test_support/test_dir.hpp"
#include "test_support/test_pki.hpp"

namespace launch_test {

namespace fs = std::filesystem;

inline const core::Uuid kVersion = core::Uuid::parse("6c3e2d9a-1b7f-4c55-9e0a-3f2b8d4c7a11").value();
inline const core::Uuid kParent = core::Uuid::parse("0b1c2d3e-4f50-4617-8899-aabbccddeeff").value();
inline const core::Uuid kPlain = core::Uuid::parse("11111111-2222-4333-8444-555555555555").value();
inline const core::Uuid kApi = core::Uuid::parse("22222222-3333-4444-8555-666666666666").value();

class LaunchFixture : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // Starts from the shared client's own options, so that only the trusted CA differs. This runs
    // once per suite, before the first fixture object exists.
    core::http::testing::replace_shared_client(test_support::trusting_test_ca(core::http::shared_client_options()));
    pelrox::testing::trust_extra_ca_pem(test_support::test_pki().ca_cert_pem);
  }

  LaunchFixture() {
    paths.app_data_dir = dir.path() / "data";
    paths.resource_dir = dir.path() / "res";
    paths.player_prefs_path = paths.app_data_dir / "player_prefs.upp";
    paths.unity_logs_dir = dir.path() / "unity_logs";
    paths.fallback_qxrunner_log_path = paths.app_data_dir / "qxrunner.log";
    paths.reshade_dir = dir.path() / "reshade";
    fs::create_directories(paths.resource_dir);
    fs::create_directories(paths.app_data_dir);


    assets.route("GET", "/game/main.unity3d", test_support::Reply::bytes("main"));
    assets.route("GET", "/", test_support::Reply::text("assets"));
    // The build's game cache has been used before: no first-launch notice unless a test wants one.
    fs::create_directories(game_cache() / "bundle");
  }

  // Runs while the member `shared` is being initialized, so it may use only members declared
  // before that one; today that is `dir`. The version and server lists get no entries here: tests
  // add what they want found.
  state::AppState initial_state() const {
    state::AppState s;
    auto& l = s.config.launcher;
    l.game_cache_path = (dir.path() / "game cache").string();
    l.offline_cache_path = (dir.path() / "offline").string();
    l.use_offline_caches = true;
    l.verify_offline_caches = false;
    l.proxy_asset_downloads = true;
    l.discord_integration = false;
    l.launch_behavior = state::LaunchBehavior::stay_open;
    auto& g = s.config.game;
    g.graphics_api = state::GraphicsApi::dx9;
    g.graphics_quality = state::GraphicsQuality::original;
    g.native_resolution = false;
    g.fps_fix = state::FpsFix::turned_on();
    auto native = state::new_launch_profile("Native", "{}");
    native.preset = true;
    // The selected profile is tied to the list entry by uuid, so both must come from the same
    // object.
    g.launch_profile = native.uuid;
    s.launch_profiles = {native};
    return s;
  }

  // The body runs before any member is destroyed, so the proxies stop while the runtime and the
  // state still exist.
  ~LaunchFixture() override { test_support::run_task(runtime.executor(), proxies.stop_all()); }

  // ---- the state ----
  template <class F>
  void with_state(F f) {
    // The lock is held until f returns, so f must not call with_state() or a helper built on it.
    auto s = shared->lock_blocking();
    f(*s);
  }
  // Must use the same folder name as game_cache_path in initial_state().
  fs::path game_cache(const core::Uuid& v = kVersion) const {
    return dir.path() / "game cache" / v.to_string();
  }
  fs::path offline_dir() const { return dir.path() / "offline" / kVersion.to_string(); }

  std::string asset_url() const { return "http://127.0.0.1:" + std::to_string(assets.port()) + "/game"; }

  // Appends without looking for duplicates: two calls with the default uuid leave two entries.
  void add_version(std::string asset, std::optional<std::string> main_url = std::nullopt,
                   core::Uuid uuid = kVersion) {
    qxbuildtool::Version v;
    v.uuid = uuid;
    v.name = "Build One";
    v.asset_url = std::move(asset);
    v.main_file_url = std::move(main_url);
    with_state([&](state::AppState& s) { s.versions.versions.push_back(std::move(v)); });
  }
  // The version is plain text here, so a test can also store one that is not a valid uuid.
  void add_plain_server(std::string ip = "127.0.0.1:4000", std::optional<std::string> description = std::nullopt,
                        std::string version = kVersion.to_string()) {
    state::ServerEntry e;
    e.uuid = kPlain;
    e.description = std::move(description);
    e.kind = state::ServerEntry::Simple{std::move(ip), std::move(version)};
    with_state([&](state::AppState& s) { s.servers.push_back(std::move(e)); });
  }
  void add_api_server(core::Uuid uuid = kApi) {
    state::ServerEntry e;
    e.uuid = uuid;
    e.kind = state::ServerEntry::Endpoint{std::nullopt, game.endpoint()};
    with_state([&](state::AppState& s) { s.servers.push_back(std::move(e)); });
  }

  // ---- the commands ----
  core::Result<launch::LaunchDelay> prep(core::Uuid server = kPlain, std::optional<std::string> token = std::nullopt) {
    // Blocks the test's thread while the runtime's threads do the work; past run_task's 30 seconds
    // it fails the test and throws. Change `options` before calling.
    return test_support::run_task(runtime.executor(), launch::prep_launch(host, server, kVersion, std::move(token), options));
  }
  // Copies the shared pointer under the lock, so the launch stays alive for the test even if the
  // state drops it.
  std::shared_ptr<launch::PreparedLaunch> prepared() {
    std::shared_ptr<launch::PreparedLaunch> p;
    with_state([&](state::AppState& s) { p = s.prepared_launch; });
    return p;
  }
  // The alert events' payloads, in order.
  std::vector<std::string> alerts() const {
    std::vector<std::string> out;
    for (const auto& e : sink.events_named("alert")) out.push_back(e.payload);
    return out;
  }

  // Declared first because the state's paths come from it, and so destroyed last, after everything
  // that may use the folder.
  TestDir dir;
  state::AppStatics paths;
  test_support::RecordingSink sink;
  std::unique_ptr<state::SharedState> shared = std::make_unique<state::SharedState>(initial_state());
  test_support::FakeGameServer game;
  test_support::HttpsServer assets;
  // Read anew at each call of the host's callback, so a test can set it after construction; empty
  // means no geometry is given.
  std::optional<launch::MonitorGeometry> monitor;
  std::vector<int> exits;
  // Guards exits, as the exit callback may run on a runtime thread.
  std::mutex exits_m;
  launch::PrepOptions options;
  core::Runtime runtime{2};
  launch::ProxyTasks proxies{runtime.executor(), [this] { return runtime.pinned_executor(); }};
  // An exit request only has its code recorded, so the test process keeps running.
  launch::LaunchHost host{*shared, paths, sink, proxies, [this] { return monitor; }, {}, [this](int code) {
                            std::lock_guard lock(exits_m);
                            exits.push_back(code);
                          }};
};

}  // namespace launch_test
