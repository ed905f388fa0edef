/*
 * Runs whole launch preparations against fake game and asset servers and checks what remains when
 * one fails, and what happens to game caches and proxies when one succeeds. A test fills the state
 * with add_version() and a server, adjusts options, host or routes, calls prep(), and then reads
 * the state inside with_state(). Options and route overrides belong to the fixture rather than to
 * the state, so tests that loop over rows must reset both before each setup. The cache and proxy
 * tests depend on files and listeners that outlive a single prep() call.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "api/records.hpp"
#include "core/file_write.hpp"
#include "state/servers.hpp"
#include "test_support/launch_fixture.hpp"
#include "test_support/log_capture.hpp"

namespace {

using namespace launch_test;
using test_support::Reply;
namespace asio = boost::asio;

// A fixed clock value makes cookie expiry exact: kNow - 1 has expired, kNow + 60 has not.
constexpr std::uint64_t kNow = 1'900'000'000;

class PrepFailure : public LaunchFixture {
 public:
  // Brings a launch past the server info step: the version is registered and the server offers it.
  // A row then overrides one route to fail at a chosen later point.
  void api_server_with_build() {
    add_version(asset_url());
    add_api_server();
    test_support::FakeGameServer::Info info;
    info.game_versions = {kVersion.to_string()};
    game.set_info(info);
  }
  std::string cookie_url() const { return game.url("/cookie"); }
};

TEST_F(PrepFailure, EachErrorLeavesNothingPreparedAndKeepsWhatWasDone) {
  // The expected error is a function because some messages contain a port or URL that is known
  // only once the fixture's servers run. A row that names no server uses kPlain, and one that
  // names no token logs in nowhere.
  struct Row {
    const char* name;
    std::function<void(PrepFailure&)> setup;
    std::function<std::string(PrepFailure&)> error;
    core::Uuid server = kPlain;
    std::optional<std::string> token;
  };
  const Row rows[] = {
      {"no server", [](PrepFailure&) {},
       [](PrepFailure&) { return "Server " + kPlain.to_string() + " not found"; }},
      {"server info refused",
       [](PrepFailure& f) {
         f.api_server_with_build();
         f.game.override_route("GET", "/", Reply::status_only(500));
       },
       [](PrepFailure&) { return std::string("Failed to contact API server"); }, kApi},
      {"version not offered (upper case)",
       [](PrepFailure& f) {
         f.add_version(f.asset_url());
         std::string upper = kVersion.to_string();
         // The cast to unsigned char is needed because std::toupper is undefined for negative
         // values other than EOF. The server then offers the same version in capitals and is still
         // refused, so the offered text must match exactly.
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         f.add_plain_server("127.0.0.1:4000", std::nullopt, upper);
       },
       [](PrepFailure&) { return "Version " + kVersion.to_string() + " not supported by server"; }},
      {"address unresolvable",
       [](PrepFailure& f) {
         f.add_version(f.asset_url());
         f.add_plain_server("game.test:23001");
         // The lookup itself succeeds here. An answer made up of IPv6 addresses alone has to end
         // in the same error as a failed lookup.
         f.options.resolve = [](std::string) -> core::Task<core::Result<std::vector<asio::ip::address>>> {
           co_return std::vector<asio::ip::address>{asio::ip::make_address("::1")};  // no IPv4 address
         };
       },
       [](PrepFailure&) { return std::string("Failed to resolve game server address game.test:23001"); }},
      {"port too large",
       [](PrepFailure& f) {
         f.add_version(f.asset_url());
         // A TCP port has 16 bits, so 65535 is the largest and 99999 does not fit. The expected
         // message is about the number and not about the host name.
         f.add_plain_server("game.test:99999");
       },
       [](PrepFailure&) { return std::string("number too large to fit in target type"); }},
      {"version not registered", [](PrepFailure& f) { f.add_plain_server(); },
       [](PrepFailure&) { return "Version " + kVersion.to_string() + " not found"; }},
      {"main file missing",
       [](PrepFailure& f) {
         f.add_version("http://127.0.0.1:" + std::to_string(f.assets.port()) + "/gone");
         f.add_plain_server();
         // The test server runs on a loopback address, which would count as local. Answering no
         // here, together with the 32-bit runner below, sends the launch through a proxy without
         // probing HTTPS first.
         f.options.is_local = [](std::string_view) { return false; };
         f.with_state([](state::AppState& s) {
           s.config.game.web_player_architecture = state::WebPlayerArchitecture::x86;
         });
       },
       [](PrepFailure& f) {
         return "Main file not found: http://127.0.0.1:" + std::to_string(f.assets.port()) + "/gone/main.unity3d";
       }},
      {"cookie refused",
       [](PrepFailure& f) {
         f.api_server_with_build();
         // The error joins the status, its reason phrase, the body and the requested URL, so the
         // body text has to come through unchanged.
         f.game.override_route("POST", "/cookie", Reply::text("no session", 401));
       },
       [](PrepFailure& f) { return "API error 401 Unauthorized: no session [" + f.cookie_url() + "]"; }, kApi,
       "token"},
      {"cookie unreadable",
       [](PrepFailure& f) {
         f.api_server_with_build();
         // The reply has no cookie field. The expected text comes from parsing the same body
         // directly, so this row checks that the parser's message is passed on and does not fix
         // its wording.
         f.game.override_route("POST", "/cookie", Reply::json(R"({"username":"ana","expires":1})"));
       },
       [](PrepFailure&) { return api::parse_cookie_response(R"({"username":"ana","expires":1})").error().message; },
       kApi, "token"},
      {"cookie expired a second ago",
       [](PrepFailure& f) {
         f.api_server_with_build();
         // One second in the past is the closest value that must fail; an expiry equal to kNow is
         // still accepted. The doubled braces are fmt's escape for a single brace in the JSON.
         f.game.override_route("POST", "/cookie",
                               Reply::json(fmt::format(R"({{"username":"ana","cookie":"c","expires":{}}})", kNow - 1)));
       },
       [](PrepFailure&) { return std::string("Cookie expired; try syncing your system clock"); }, kApi, "token"},
      {"a cookie with a line break",
       [](PrepFailure& f) {
         f.api_server_with_build();
         // In the raw string, \r\n is a JSON escape, so the line break appears only after the
         // reply is decoded. The check must therefore look at the decoded cookie. The expiry lies
         // 60 seconds ahead so that the time check cannot be what fails.
         f.game.override_route("POST", "/cookie",
                               Reply::json(fmt::format(R"({{"username":"ana","cookie":"a\r\nb","expires":{}}})", kNow + 60)));
       },
       [](PrepFailure&) {
         return std::string("The server's session cookie holds a control character; not starting the game with it");
       },
       kApi, "token"},
      {"a cookie with NUL",
       [](PrepFailure& f) {
         f.api_server_with_build();
         // A decoded NUL sits in the middle of the std::string, where code that treats the cookie
         // as a C string would stop at "a" and miss it.
         f.game.override_route("POST", "/cookie",
                               Reply::json(fmt::format(R"({{"username":"ana","cookie":"a\u0000b","expires":{}}})", kNow + 60)));
       },
       [](PrepFailure&) {
         return std::string("The server's session cookie holds a control character; not starting the game with it");
       },
       kApi, "token"},
      {"a cookie with DEL",
       [](PrepFailure& f) {
         f.api_server_with_build();
         // DEL is 0x7f, above the printable ASCII characters, so a test for values below 0x20
         // alone would let it through.
         f.game.override_route("POST", "/cookie",
                               Reply::json(fmt::format(R"({{"username":"ana","cookie":"a\u007fb","expires":{}}})", kNow + 60)));
       },
       [](PrepFailure&) {
         return std::string("The server's session cookie holds a control character; not starting the game with it");
       },
       kApi, "token"},
      {"a cookie with a tab",
       [](PrepFailure& f) {
         f.api_server_with_build();
         // A tab is 0x09 and gets no exception for being white space.
         f.game.override_route("POST", "/cookie",
                               Reply::json(fmt::format(R"({{"username":"ana","cookie":"a\tb","expires":{}}})", kNow + 60)));
       },
       [](PrepFailure&) {
         return std::string("The server's session cookie holds a control character; not starting the game with it");
       },
       kApi, "token"},
      {"launch profile gone",
       [](PrepFailure& f) {
         f.add_version(f.asset_url());
         f.add_plain_server();
         // kParent serves here as an identifier that no launch profile has. The version and server
         // are valid, so the profile is the one thing that can fail.
         f.with_state([](state::AppState& s) { s.config.game.launch_profile = kParent; });
       },
       [](PrepFailure&) { return "Launch profile '" + kParent.to_string() + "' not found"; }},
  };
  // Set once before the loop, since the resets between rows leave the clock alone.
  options.now_unix_seconds = [] { return kNow; };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh state for each row, with an earlier preparation that a failure must leave alone.
    with_state([&](state::AppState& s) {
      // The marker "earlier" makes the old preparation recognisable after the failed one. It is
      // set before the row's setup, which adds to this state and does not replace it.
      s = initial_state();
      auto earlier = std::make_shared<launch::PreparedLaunch>();
      earlier->asset_url = "earlier";
      s.prepared_launch = earlier;
    });
    // Without these resets a row would inherit its predecessor's behaviour, for instance the
    // resolver that answers with ::1 or a refused cookie route. They must come before setup, which
    // installs the row's own.
    options.resolve = {};
    options.is_local = {};
    game.clear_override("GET", "/");
    game.clear_override("POST", "/cookie");
    row.setup(*this);
    auto r = prep(row.server, row.token);
    // A preparation that succeeds has no error to read, so the test stops here instead of going on
    // to the next row.
    ASSERT_FALSE(r);
    // The expected text is built after setup has run, when the URLs it quotes are settled.
    EXPECT_EQ(r.error().message, row.error(*this));
    auto p = prepared();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->asset_url, "earlier");
  }
}

// Failing does not mean rolling back: the steps taken before the error keep their effects, while
// prepared_launch is never set.
TEST_F(PrepFailure, WhatWasDoneBeforeTheFailureStays) {
  // A first launch that fails at the main file: the notice went out, the cache folder was made and
  // the proxy started for it keeps its user.
  std::filesystem::remove_all(game_cache());
  add_version("http://127.0.0.1:" + std::to_string(assets.port()) + "/gone");
  add_plain_server();
  // Not local and 32-bit, so a proxy is started before the main file turns out to be missing.
  options.is_local = [](std::string_view) { return false; };
  with_state([](state::AppState& s) { s.config.game.web_player_architecture = state::WebPlayerArchitecture::x86; });
  ASSERT_FALSE(prep());
  EXPECT_TRUE(std::filesystem::is_directory(game_cache()));
  EXPECT_EQ(alerts().size(), 1u);
  with_state([&](state::AppState& s) {
    ASSERT_EQ(s.proxies.size(), 1u);
    // The count of 1 belongs to the failed launch, whose use is not given back by the failure
    // itself.
    EXPECT_EQ(s.proxies.begin()->second.users, 1u);
    EXPECT_FALSE(s.prepared_launch);
  });
}

TEST_F(PrepFailure, FirstLaunchNoticeSpeaksHebrew) {
  // A missing game cache folder is what makes this a first launch.
  std::filesystem::remove_all(game_cache());
  add_version(asset_url());
  add_plain_server();
  with_state([](state::AppState& s) { s.config.launcher.language = "he"; });
  auto r = prep();
  ASSERT_TRUE(r) << r.error().message;
  // The delay is the same 5 that the notice brings in the default language; the language setting
  // changes the text and not the waiting time.
  EXPECT_EQ(*r, std::optional<std::uint64_t>(5));
  const std::string hebrew =
      "הפעלה ראשונה: המשחק מכין עכשיו את קובצי ה-HD שלו בזמן מסך הטעינה. בפעם הראשונה זה יכול לקחת כמה דקות, ואחר "
      "כך ההפעלות מהירות.";
  EXPECT_EQ(alerts(), std::vector<std::string>{core::to_json(core::Alert{core::AlertVariant::info, hebrew})});
}

// The parent build's game cache seeds a new build's, and is deleted afterwards only when nothing
// uses it any more.
TEST_F(PrepFailure, ParentCacheIsCopiedAndDeletedOnlyWhenUnused) {
  // Each row adds one reason to keep the parent's cache, except "unused", which has none. Setup
  // also receives the list of version holds, because a hold made inside it has to last until
  // prep() has run.
  struct Row {
    const char* name;
    std::function<void(PrepFailure&, std::vector<state::ProcessFacts::VersionHold>&)> setup;
    bool parent_deleted;
  };
  const Row rows[] = {
      {"unused", [](PrepFailure&, auto&) {}, true},
      {"kept by the setting",
       [](PrepFailure& f, auto&) {
         f.with_state([](state::AppState& s) { s.config.launcher.delete_old_game_caches = false; });
       },
       false},
      {"a server still plays it", [](PrepFailure& f, auto&) { f.add_plain_server("127.0.0.1:4001", "old", kParent.to_string()); },
       false},
      {"a game of it runs",
       [](PrepFailure& f, auto& holds) {
         // Moving the hold into the caller's vector keeps it alive past the end of this lambda. As
         // a local it would be gone before the preparation looks at the running games.
         f.with_state([&](state::AppState& s) { holds.push_back(state::hold_version(s.running_games, kParent)); });
       },
       false},
      {"a cache job works on it",
       [](PrepFailure& f, auto&) { f.host.cache_job_running = [](const core::Uuid& v) { return v == kParent; }; },
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    with_state([&](state::AppState& s) { s = initial_state(); });
    // The host callback is not part of the state, so resetting the state above does not clear it.
    host.cache_job_running = {};
    // The new build's folder must not exist, since an existing one, even empty, is not filled from
    // the parent. The row before has just created it by copying.
    std::filesystem::remove_all(game_cache());
    std::filesystem::create_directories(game_cache(kParent) / "bundle");
    // The file gives the copy something to carry over, and its content is compared after the
    // preparation.
    ASSERT_TRUE(core::write_file_atomic(game_cache(kParent) / "bundle" / "file", "data"));
    add_version(asset_url());
    // Index 0 is the new build because it was added first; this has to be done with that order in
    // mind if versions are added differently.
    with_state([](state::AppState& s) { s.versions.versions[0].parent_uuid = kParent; });
    add_version("http://127.0.0.1:1/old", std::nullopt, kParent);
    add_plain_server();
    // Declared inside the loop, so the holds of one row are gone before the next one starts.
    std::vector<state::ProcessFacts::VersionHold> holds;
    row.setup(*this, holds);
    // A new capture for each row starts counting at zero, so the counts below are those of a
    // single preparation.
    test_support::LogCapture log("gravlin");

    auto r = prep();
    ASSERT_TRUE(r) << r.error().message;
    // The data must be found in the new cache in each row, including the one where the parent's
    // copy is deleted afterwards.
    EXPECT_EQ(*core::read_file(game_cache() / "bundle" / "file"), "data");
    EXPECT_EQ(log.count(spdlog::level::info, fmt::format("Upgraded cache from parent version {} for {}", kParent, kVersion)), 1u);
    // The folder and the log line are checked together: a deletion is logged once, and a kept
    // folder must not be reported as deleted.
    EXPECT_EQ(std::filesystem::exists(game_cache(kParent)), !row.parent_deleted);
    EXPECT_EQ(log.count(spdlog::level::info, fmt::format("Deleted cache for parent version {}", kParent)),
              row.parent_deleted ? 1u : 0u);
    EXPECT_EQ(*r, std::nullopt);  // the copied cache is not empty: no first-launch notice
  }
}

// Two different questions are asked of the cache folder. Whether it exists decides about copying
// from the parent; whether it is empty decides about the first-launch notice.
TEST_F(PrepFailure, AnExistingEmptyCacheIsNotUpgradedButStillAFirstLaunch) {
  std::filesystem::remove_all(game_cache());
  std::filesystem::create_directories(game_cache());
  std::filesystem::create_directories(game_cache(kParent) / "bundle");
  add_version(asset_url());
  with_state([](state::AppState& s) { s.versions.versions[0].parent_uuid = kParent; });
  add_version("http://127.0.0.1:1/old", std::nullopt, kParent);
  add_plain_server();
  auto r = prep();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, std::optional<std::uint64_t>(5));
  EXPECT_TRUE(std::filesystem::is_empty(game_cache()));
  // Nothing was copied from the parent, so its cache stays although no server or game uses it.
  EXPECT_TRUE(std::filesystem::exists(game_cache(kParent)));
}

TEST_F(PrepFailure, TheProxyFetchesTheAssetHostOverHttps) {
  add_version(asset_url());
  add_plain_server();
  options.is_local = [](std::string_view) { return false; };
  with_state([](state::AppState& s) { s.config.game.web_player_architecture = state::WebPlayerArchitecture::x86; });
  ASSERT_TRUE(prep());
  std::string proxy;
  // The proxy table is keyed by the asset URL, and at() throws if the preparation started no proxy
  // for it.
  with_state([&](state::AppState& s) { proxy = s.proxies.at(asset_url()).proxy_url; });
  // The preparation makes requests of its own. Dropping them leaves exactly the one that comes
  // through the proxy to be counted.
  assets.clear_requests();
  auto got = test_support::run_task(runtime.executor(), core::http::shared_client().get(proxy + "/main.unity3d"));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "main");
  ASSERT_EQ(assets.requests().size(), 1u);
  // The client asked the proxy for /main.unity3d. The proxy puts the path of its asset URL in
  // front, so the asset server sees /game/main.unity3d.
  EXPECT_EQ(assets.requests()[0].path, "/game/main.unity3d");

  // The last user's release stops the listener.
  with_state([&](state::AppState& s) { state::release_proxy(s, asset_url()); });
  // Either outcome counts as stopped: a connection that fails, or an answer other than 200.
  auto refused = test_support::run_task(runtime.executor(), core::http::shared_client().get(proxy + "/main.unity3d"));
  EXPECT_FALSE(refused && refused->status == 200);
}

// Each proxy's listener, once ended, is let go by the owner of the proxies' tasks: proxies started
// and released one after another leave nothing behind.
TEST_F(PrepFailure, AStoppedProxyLeavesNothingHeld) {
  add_version(asset_url());
  add_plain_server();
  options.is_local = [](std::string_view) { return false; };
  with_state([](state::AppState& s) { s.config.game.web_player_architecture = state::WebPlayerArchitecture::x86; });
  // Repeating the cycle shows that a new proxy can be started for the same URL after the old one
  // was released, and that the count does not creep up: 1, 0, 1, 0, 1, 0.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(prep());
    EXPECT_EQ(proxies.listener_count(), 1u);
    with_state([&](state::AppState& s) { state::release_proxy(s, asset_url()); });
    // Releasing a proxy only asks its listener to end. The owner drops the entry later, from a
    // task on the runtime, so the count is polled for up to ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (proxies.listener_count() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // The loop also ends when time runs out, so this check is what tells success from a timeout.
    EXPECT_EQ(proxies.listener_count(), 0u);
  }
}

}  // namespace
