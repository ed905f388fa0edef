/*
 * Runs successful launch preparations from a table and compares everything they produce: the
 * command line, the runner's variables, alerts, delay, endpoint and proxy use counts. For each
 * row, Scenario calls setup, prepares one or more times, and only then calls expect, because proxy
 * URLs do not exist before that. Each part of the result is compared in full, so an extra argument
 * or alert fails as surely as a missing one. Log output is captured throughout and searched for
 * the token and the cookie.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/file_write.hpp"
#include "launch/prepare.hpp"
#include "launch/runner_contract.hpp"
#include "state/servers.hpp"
#include "test_support/launch_fixture.hpp"
#include "test_support/log_capture.hpp"

namespace {

using namespace launch_test;
using test_support::Reply;
using Strings = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

// The token and cookie are searched for in the captured log messages, so both must be texts that
// cannot turn up there by chance.
constexpr const char* kToken = "tok-SECRET-1";
constexpr const char* kCookie = "c00kie-SECRET-2";
constexpr std::uint64_t kNow = 1'900'000'000;

// Only these log targets are captured. A target that is not listed here escapes the search for the
// token and cookie, so a new one used during preparation belongs in this list.
const char* const kTargets[] = {"gravlin",         "gravlin::util",    "gravlin::state",    "gravlin::endpoint",
                                "gravlin::tervane", "gravlin::reshade", "pelrox::proxy::tcp"};

// Comparing with a std::string compares the characters; two const char pointers would be compared
// by address. A name other than info, warning or error gives a success alert.
std::string alert(const char* variant, const std::string& text) {
  return core::to_json(core::Alert{variant == std::string("info")      ? core::AlertVariant::info
                                   : variant == std::string("warning") ? core::AlertVariant::warning
                                   : variant == std::string("error")   ? core::AlertVariant::error
                                                                       : core::AlertVariant::success,
                                   text});
}

const std::string kFirstLaunch = alert(
    "info",
    "First launch: the game now prepares its HD files while the loading screen is shown. This can take a few minutes "
    "the first time; later launches are fast.");

// The runner's and the graphics layer's variables of a command.
Env runner_env(const launch::ProcessCommand& c) {
  // The map sorts by name, so the order in which variables were set does not matter, and a name
  // set twice keeps its last value. Variables without either prefix are left out, such as the
  // WINEDEBUG of a launch profile.
  Env out;
  for (const auto& e : c.env.list())
    if (e.name.starts_with(launch::runner::env_runner_prefix) || e.name.starts_with(launch::runner::env_gfx_prefix))
      out[e.name] = e.value;
  return out;
}

// Rows fill this by position, so the field order is part of the table. Fields left off at the end
// mean none: no alerts, no delay, no proxies, no endpoint.
struct Expected {
  std::string program;
  Strings args;
  Env env;
  Strings alerts;
  launch::LaunchDelay delay;
  // Maps each proxy's key, the asset URL, to its number of users.
  std::map<std::string, std::uint64_t> proxy_users;
  std::optional<std::string> endpoint;
};

// Row's functions take a Prep&, while Prep derives from a template over Row, so one of the two has
// to be declared ahead.
class Prep;
struct Row {
  const char* name;
  std::function<void(Prep&)> setup;
  std::function<Expected(Prep&)> expect;
  // With more than one, the same server is prepared repeatedly on the same state, and the last
  // result is the one compared.
  int preparations = 1;
  std::optional<std::string> token;
  core::Uuid server = kPlain;
  bool official = false;  // the official server's identifier is not known before main() runs
};

// GoogleTest finds this by argument lookup and prints the row's name in failures in place of the
// struct's raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class Prep : public LaunchFixture, public ::testing::WithParamInterface<Row> {
 public:
  std::string runner64() const { return (paths.resource_dir / "qxrunner64.exe").string(); }
  std::string https_main() const { return assets.url("/game/main.unity3d"); }
  // The variables present in each row's result; rows that set a frame cap add theirs to a copy.
  Env base_env() const {
    return {{"UNITY_QX_CACHE_DIR", game_cache().string()}, {"UNITY_QX_PREFS_FILE", paths.player_prefs_path.string()}};
  }
  void set_cookie(std::uint64_t expires) {
    game.override_route("POST", "/cookie",
                        Reply::json(fmt::format(R"({{"username":"ana","cookie":"{}","expires":{}}})", kCookie, expires)));
  }
  // The login address given here, port 5000, is what the API server rows expect after "-a"; plain
  // servers use their own address, port 4000.
  void game_info(bool custom_loading_screen) {
    test_support::FakeGameServer::Info info;
    info.server_name = "Fake Realm";
    info.game_versions = {kVersion.to_string()};
    info.login_address = "127.0.0.1:5000";
    info.custom_loading_screen = custom_loading_screen;
    game.set_info(info);
  }
  // An absent proxy yields an empty string instead of throwing. The expected asset URL is then a
  // bare "/", which shows up as an ordinary mismatch.
  std::string proxy_url(const std::string& key) {
    std::string url;
    with_state([&](state::AppState& s) {
      if (auto it = s.proxies.find(key); it != s.proxies.end()) url = it->second.proxy_url;
    });
    return url;
  }
  void mark_offline_ready() {
    std::filesystem::create_directories(offline_dir());
    // The marker file holds the version's identifier. A failed ASSERT leaves only this helper,
    // which is why Scenario checks for fatal failures after setup.
    ASSERT_TRUE(core::write_file_atomic(offline_dir() / ".tervane-ready", kVersion.to_string()));
  }
  // The fake servers listen on loopback addresses. Treating them as remote opens the way to HTTPS
  // probing and proxying.
  void never_local() {
    options.is_local = [](std::string_view) { return false; };
  }
};

const Row kRows[] = {
    {"MinimalPlainServer",
     [](Prep& f) {
       // The smallest command, which the other rows extend. The asset URL is handed over with a
       // slash at its end.
       f.add_version(f.asset_url());
       f.add_plain_server();
     },
     [](Prep& f) {
       return Expected{f.runner64(),
                       {"-m", f.https_main(), "-a", "127.0.0.1:4000", "--asseturl", f.asset_url() + "/"},
                       f.base_env()};
     }},
    {"OfficialServerWithIconCookieAndNativeSize",
     [](Prep& f) {
       f.add_version(f.asset_url());
       f.add_api_server(state::official_server_uuid());
       f.game_info(true);  // never "--loader-images" for the official server
       // The server offers an icon as well, but the official server's launch takes the file in the
       // resource folder.
       f.game.http().route("HEAD", "/launcher/icon.ico", Reply::status_only(200));
       ASSERT_TRUE(core::write_file_atomic(f.paths.resource_dir / "tervane.ico", "icon"));
       f.set_cookie(kNow + 60);
       f.with_state([](state::AppState& s) { s.config.game.native_resolution = true; });
       // The work area starts at the top and is 40 pixels shorter than the monitor. A window
       // centred on the monitor may be 2 * 1040 - 1080 = 1000 high, less than the work area's
       // 1040; the width stays 1920. Hence "--width 1920 --height 1000" below.
       f.monitor = launch::MonitorGeometry{0, 0, 1920, 1080, 0, 0, 1920, 1040};
     },
     [](Prep& f) {
       return Expected{f.runner64(),
                       {"-m", f.https_main(), "-a", "127.0.0.1:5000", "--asseturl", f.asset_url() + "/", "-n",
                        "Fake Realm", "-i", (f.paths.resource_dir / "tervane.ico").string(), "-u", "ana", "-t", kCookie,
                        "-e", f.game.endpoint(), "--width", "1920", "--height", "1000"},
                       f.base_env(),
                       {},
                       std::nullopt,
                       {},
                       f.game.endpoint()};
     },
     1, kToken, kApi, true},
    {"ApiServerWithoutToken",
     [](Prep& f) {
       f.add_version(f.asset_url());
       f.add_api_server();
       f.game_info(true);
       // A 200 to the HEAD request is enough for the icon's URL to be passed on as it is. Without
       // a token there is no "-u" or "-t", yet the endpoint is still given.
       f.game.http().route("HEAD", "/launcher/icon.ico", Reply::status_only(200));
     },
     [](Prep& f) {
       return Expected{f.runner64(),
                       {"-m", f.https_main(), "-a", "127.0.0.1:5000", "--asseturl", f.asset_url() + "/", "-n",
                        "Fake Realm", "-i", f.game.url("/launcher/icon.ico"), "-e", f.game.endpoint(),
                        "--loader-images"},
                       f.base_env(),
                       {},
                       std::nullopt,
                       {},
                       f.game.endpoint()};
     },
     1, std::nullopt, kApi},
    {"IconProbeAcceptsOnly200",
     [](Prep& f) {
       f.add_version(f.asset_url());
       f.add_api_server();
       f.game_info(false);
       // 204 is a success status too, but the icon argument must be left out.
       f.game.http().route("HEAD", "/launcher/icon.ico", Reply::status_only(204));
     },
     [](Prep& f) {
       return Expected{f.runner64(),
                       {"-m", f.https_main(), "-a", "127.0.0.1:5000", "--asseturl", f.asset_url() + "/", "-n",
                        "Fake Realm", "-e", f.game.endpoint()},
                       f.base_env(),
                       {},
                       std::nullopt,
                       {},
                       f.game.endpoint()};
     },
     1, std::nullopt, kApi},
    {"IconProbeDoesNotFollowARedirect",
     [](Prep& f) {
       f.add_version(f.asset_url());
       f.add_api_server();
       f.game_info(false);
       // Followed, the redirect would end in a 200.
       f.game.http().route("HEAD", "/launcher/icon.ico", Reply::redirect("/launcher/elsewhere.ico"));
       f.game.http().route("HEAD", "/launcher/elsewhere.ico", Reply::status_only(200));
     },
     [](Prep& f) {
       return Expected{f.runner64(),
                       {"-m", f.https_main(), "-a", "127.0.0.1:5000", "--asseturl", f.asset_url() + "/", "-n",
                        "Fake Realm", "-e", f.game.endpoint()},
                       f.base_env(),
                       {},
                       std::nullopt,
                       {},
                       f.game.endpoint()};
     },
     1, std::nullopt, kApi},
    {"OfflineCacheReadyWithoutCheck",
     [](Prep& f) {
       f.add_version(f.asset_url());
       f.add_plain_server("127.0.0.1:4000", "Home");
       f.mark_offline_ready();
       f.never_local();  // nothing is probed or proxied all the same
     },
     [](Prep& f) {
       // The main file is given as a plain path, the asset folder as a file URL. The success alert
       // brings no delay.
       return Expected{f.runner64(),
                       {"-m", (f.offline_dir() / "main.unity3d").string(), "-a", "127.0.0.1:4000", "--asseturl",
                        "file://" + f.offline_dir().string() + "/", "-n", "Home"},
                       f.base_env(),
                       {alert("success", "Using offline cache for version Build One")}};
     }},
    {"OfflineCacheDamagedOnFirstLaunch",
     [](Prep& f) {
       f.add_version(f.asset_url());
       f.with_state([](state::AppState& s) {
         // The file info is invented and checking is switched on, so the ready marker alone does
         // not make the offline cache usable.
         s.versions.versions[0].main_file_info = qxbuildtool::FileInfo{std::string(64, 'a'), 4};
         s.config.launcher.verify_offline_caches = true;
       });
       f.add_plain_server();
       f.mark_offline_ready();
       f.never_local();
       // Makes this a first launch as well, to show both alerts together: the notice comes first,
       // then the warning. The resulting delay is 3, not the 5 that accompanies the notice alone.
       std::filesystem::remove_all(f.game_cache());
     },
     [](Prep& f) {
       // The remote URL stays as it is: neither its HTTPS form nor a proxy; the main file is probed.
       return Expected{f.runner64(),
                       {"-m", f.https_main(), "-a", "127.0.0.1:4000", "--asseturl", f.asset_url() + "/"},
                       f.base_env(),
                       {kFirstLaunch, alert("warning", "Offline cache for version Build One is corrupt. Not using.")},
                       3};
     }},
    {"Runner32BitIsNotProbedButProxied",
     [](Prep& f) {
       f.add_version(f.asset_url());
       f.add_plain_server();
       f.never_local();
       f.with_state([](state::AppState& s) {
         // The 32-bit setting selects the other runner executable and leads straight to a proxy
         // with one user. The configured window size is used as it stands, without asking for the
         // monitor.
         s.config.game.web_player_architecture = state::WebPlayerArchitecture::x86;
         s.config.game.graphics_api = state::GraphicsApi::vulkan;
         s.config.game.window_size = state::WindowSize{1024, 768};
       });
     },
     [](Prep& f) {
       return Expected{(f.paths.resource_dir / "qxrunner.exe").string(),
                       {"-m", f.https_main(), "-a", "127.0.0.1:4000", "--asseturl", f.proxy_url(f.asset_url()) + "/",
                        "--width", "1024", "--height", "768", "--force-vulkan"},
                       f.base_env(),
                       {},
                       std::nullopt,
                       {{f.asset_url(), 1}}};
     }},
    {"TwoPreparationsShareOneProxy",
     [](Prep& f) {
       // Nothing answers HTTPS on port 1, so the plain host goes through the proxy.
       f.add_version("http://127.0.0.1:1/game/", f.https_main());
       f.add_plain_server();
       f.never_local();
     },
     [](Prep& f) {
       // The version's URL ends in a slash, but the proxy is keyed without it. The runner's
       // argument gets one slash added again.
       const std::string key = "http://127.0.0.1:1/game";
       return Expected{f.runner64(),
                       {"-m", f.https_main(), "-a", "127.0.0.1:4000", "--asseturl", f.proxy_url(key) + "/"},
                       f.base_env(),
                       {},
                       std::nullopt,
                       {{key, 2}}};
     },
     2},
    {"CookieExpiringThisSecondIsAccepted",
     [](Prep& f) {
       f.add_version(f.asset_url(), f.https_main());
       f.add_api_server();
       f.game_info(false);
       // The counterpart of the expired cookie in the failure tests: an expiry equal to the
       // current second is still good, one second less is not.
       f.set_cookie(kNow);
     },
     [](Prep& f) {
       return Expected{f.runner64(),
                       {"-m", f.https_main(), "-a", "127.0.0.1:5000", "--asseturl", f.asset_url() + "/", "-n",
                        "Fake Realm", "-u", "ana", "-t", kCookie, "-e", f.game.endpoint()},
                       f.base_env(),
                       {},
                       std::nullopt,
                       {},
                       f.game.endpoint()};
     },
     1, kToken, kApi},
    {"LocalAssetHostIsNeitherProbedNorProxied",
     [](Prep& f) {
       // Swaps the five characters "https" for "http" to get a plain address on a host that really
       // counts as local; is_local is not overridden in this row.
       f.add_version(f.assets.localhost_url("/game").replace(0, 5, "http"));
       f.add_plain_server();
       f.with_state([](state::AppState& s) { s.config.launcher.verify_offline_caches = true; });
     },
     [](Prep& f) {
       // The main file is still requested over HTTPS, while the asset URL keeps its plain form.
       return Expected{f.runner64(),
                       {"-m", f.assets.localhost_url("/game/main.unity3d"), "-a", "127.0.0.1:4000", "--asseturl",
                        "http://localhost:" + std::to_string(f.assets.port()) + "/game/"},
                       f.base_env()};
     }},
    {"ProfileWrapsTheRunnerInEnv",
     [](Prep& f) {
       f.add_version(f.asset_url());
       f.add_plain_server();
       f.with_state([](state::AppState& s) {
         // The {} marks where the runner's command goes, so "env" becomes the program and the
         // runner its first argument. The leading assignment is not part of the arguments.
         auto p = state::new_launch_profile("Through env", "WINEDEBUG=-all env {}");
         s.config.game.launch_profile = p.uuid;
         s.launch_profiles.push_back(p);
         s.config.game.fps_fix = state::FpsFix::with_limiter(45);
       });
     },
     [](Prep& f) {
       auto env = f.base_env();
       // The limiter's 45 reaches the runner as text. With no frame cap setting the variable is
       // absent, as in the rows that use base_env() unchanged.
       env["UNITY_QX_FPS_CAP"] = "45";
       return Expected{"env",
                       {f.runner64(), "-m", f.https_main(), "-a", "127.0.0.1:4000", "--asseturl", f.asset_url() + "/"},
                       env};
     }},
    {"FrameCapOffAndHighQualityWithoutTheLayerFile",
     [](Prep& f) {
       f.add_version(f.asset_url());
       f.add_plain_server();
       f.with_state([](state::AppState& s) {
         s.config.game.fps_fix = state::FpsFix::turned_off();
         s.config.game.graphics_quality = state::GraphicsQuality::high;
         s.config.game.graphics_api = state::GraphicsApi::vulkan;
       });
     },
     [](Prep& f) {
       auto env = f.base_env();
       // Turning the frame fix off is not the same as leaving it unset: the variable is then
       // present with the value "old".
       env["UNITY_QX_FPS_CAP"] = "old";
       // The layer's file is missing, so Vulkan is asked of the runner itself.
       return Expected{f.runner64(),
                       {"-m", f.https_main(), "-a", "127.0.0.1:4000", "--asseturl", f.asset_url() + "/",
                        "--force-vulkan"},
                       env};
     }},
};

TEST_P(Prep, Scenario) {
  const Row& row = GetParam();
  options.now_unix_seconds = [] { return kNow; };
  std::vector<std::unique_ptr<test_support::LogCapture>> logs;
  for (const char* t : kTargets) logs.push_back(std::make_unique<test_support::LogCapture>(t));
  // The proxies stop (and log their last) while the captures are still there, however this ends.
  struct StopProxiesFirst {
    // Locals are destroyed in reverse order, so this has to stay below logs. As a destructor it
    // also runs when an ASSERT returns early, and it waits until listeners and connections have
    // ended.
    Prep& f;
    ~StopProxiesFirst() { test_support::run_task(f.runtime.executor(), f.proxies.stop_all()); }
  } stop_proxies_first{*this};
  row.setup(*this);
  // An ASSERT inside setup returns from the lambda or helper alone, so the test has to stop itself
  // here.
  if (HasFatalFailure()) return;

  launch::LaunchDelay delay;
  for (int i = 0; i < row.preparations; ++i) {
    // The table is built during static initialisation, so the official identifier is fetched now
    // and replaces the row's server.
    auto r = prep(row.official ? state::official_server_uuid() : row.server, row.token);
    ASSERT_TRUE(r) << r.error().message;
    delay = *r;
  }
  // Must follow the preparations, since the row may ask for the URL of a proxy they started.
  const Expected want = row.expect(*this);
  auto p = prepared();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->command.program, want.program);
  EXPECT_EQ(p->command.arguments, want.args);
  EXPECT_EQ(runner_env(p->command), want.env);
  EXPECT_EQ(p->command.working_dir, paths.resource_dir);
  EXPECT_EQ(alerts(), want.alerts);
  EXPECT_EQ(delay, want.delay);
  EXPECT_EQ(p->endpoint, want.endpoint);
  EXPECT_EQ(p->version, kVersion);
  std::map<std::string, std::uint64_t> users;
  // Collects the use counts for a comparison of the whole map, which also catches a proxy that
  // should not exist. Each proxy must listen on the loopback address and have a running task
  // attached.
  with_state([&](state::AppState& s) {
    for (const auto& [key, entry] : s.proxies) {
      users[key] = entry.users;
      EXPECT_TRUE(entry.proxy_url.starts_with("http://127.0.0.1:")) << entry.proxy_url;
      EXPECT_TRUE(entry.task);
    }
  });
  EXPECT_EQ(users, want.proxy_users);
  // The proxy key is the manifest's URL, whatever the runner was given.
  if (!want.proxy_users.empty()) EXPECT_EQ(p->asset_url, want.proxy_users.begin()->first);

  // Done for each row, though it has most to find in those that pass a token and receive a cookie.
  // Both do appear in places the runner needs, but no captured message may contain them.
  for (const auto& log : logs)
    for (const auto& r : log->records()) {
      EXPECT_EQ(r.message.find(kToken), std::string::npos) << r.message;
      EXPECT_EQ(r.message.find(kCookie), std::string::npos) << r.message;
    }
}

// The row names become test names, so they must be unique and consist of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rows, Prep, ::testing::ValuesIn(kRows), [](const auto& info) { return info.param.name; });

}  // namespace
