// The game session with the real presence and feed code, against the fake Discord client and a
// WebSocket feed server that is not ours.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "api/client.hpp"
#include "core/json.hpp"
#include "launch/runner_contract.hpp"
#include "launch/session.hpp"
#include "presence/presence.hpp"
#include "test_support/fake_runner.hpp"
#include "test_support/launch_fixture.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/presence/fake_discord.hpp"
#include "test_support/presence/script_peer.hpp"
#include "test_support/presence/test_env.hpp"

namespace {

using namespace launch_test;
namespace fake_runner = test_support::fake_runner;
using Clock = std::chrono::system_clock;
using spdlog::level::debug;

// Puts the session between a feed peer script and a fake Discord client. The presence and feed
// code is the real one, so the tests read what reached each side as well as what was logged.
class SessionWithDiscord : public LaunchFixture {
 public:
  SessionWithDiscord() {
    fake_runner::install(paths.resource_dir);
    // Each stream is a temporary that is flushed and closed at the end of its statement, so both
    // files are complete before the peer starts with their paths.
    std::ofstream(dir.path() / "cert.pem") << test_support::test_pki().server_cert_pem;
    std::ofstream(dir.path() / "key.pem") << test_support::test_pki().server_key_pem;
    feed.emplace("feed_peer.py", std::vector<std::string>{"127.0.0.1", (dir.path() / "cert.pem").string(),
                                                          (dir.path() / "key.pem").string()});
    // The peer picks its port and reports it. Without that event the endpoint stays empty, which
    // the first test checks before anything else.
    auto listening = feed->next_event("listening");
    if (listening) endpoint = "127.0.0.1:" + std::to_string(listening->root().find("port")->unsigned_integer());
    test_support::FakeGameServer::Info info;
    info.server_name = "Feed Realm";
    game.set_info(info);
  }
  // The destructor's body runs before the members go, so the Discord client is reset while the
  // fake one still exists.
  ~SessionWithDiscord() override { presence_test::run(presence::testing::reset_discord_client()); }

  // The real operations; only where the server's info and the feed's CA come from is the test's.
  launch::SessionHooks real_hooks() {
    // Hooks left empty here, such as the clearing of the presence and the running of the feed, are
    // filled with the defaults by do_launch.
    launch::SessionHooks h;
    h.set_presence = [this](std::string endpoint, Clock::time_point start) {
      presence::PresenceOptions o;
      // The endpoint passed in belongs to the feed peer, so it is ignored here and the fixture's
      // game server is asked for the server info instead.
      o.fetch_server_info = [this](std::string) { return api::fetch_server_info(game.endpoint()); };
      return presence::update_presence(std::nullopt, std::move(endpoint), start, o);
    };
    h.open_feed = [](std::string endpoint, std::string token) {
      presence::FeedOptions o;
      o.test_ca_pem = test_support::test_pki().ca_cert_pem;
      return presence::open_feed_socket(std::move(endpoint), std::move(token), o);
    };
    return h;
  }

  // Optional because the peer needs the certificate files, which are written only in the
  // constructor's body.
  std::optional<presence_test::ScriptPeer> feed;
  std::string endpoint;
  presence_test::FakeDiscord discord{presence_test::runtime_dir() / "discord-ipc-0", PRESENCE_TEST_APPLICATION_ID};
};

// The pipe keeps the game alive until the feed is open, so the clean-up is seen with both presence
// and feed active. The frames, the peer's events and the log are read after the session has ended.
TEST_F(SessionWithDiscord, PresenceWhileTheGameRunsThenTheFeedClosesAndThePresenceClears) {
  ASSERT_FALSE(endpoint.empty());
  discord.listen();
  with_state([](state::AppState& s) { s.config.launcher.discord_integration = true; });
  auto p = std::make_shared<launch::PreparedLaunch>();
  p->command.program = (paths.resource_dir / launch::runner::program_x64).string();
  p->command.working_dir = paths.resource_dir;
  p->command.env.set(std::string(fake_runner::record_var), (dir.path() / "record.json").string());
  // The game runs until the feed is open, then ends.
  const auto hold = dir.path() / "hold";
  ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
  p->command.env.set(std::string(fake_runner::wait_var), hold.string());
  p->endpoint = endpoint;
  p->version = kVersion;
  with_state([&](state::AppState& s) { s.prepared_launch = p; });
  test_support::LogCapture log("gravlin");

  // The session runs on a thread of its own, because it returns only after the game has ended and
  // this thread has to end the game.
  auto session = std::async(std::launch::async, [&] {
    return presence_test::run(launch::do_launch(host, std::string("tok-feed"), real_hooks()));
  });
  EXPECT_TRUE(log.wait_for(debug, "Opened feed WebSocket successfully"));
  // Opening a pipe for writing blocks until a reader has it open, so the byte can't be written
  // before the runner is there to take it.
  const int w = ::open(hold.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(w, 0);
  ASSERT_EQ(::write(w, "x", 1), 1);
  ::close(w);
  auto code = session.get();
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(*code, 0u);

  // The first frame shows the activity and the next one taken below clears it. Its details must be
  // the server name set in the fixture.
  auto shown = discord.next_frame("SET_ACTIVITY");
  ASSERT_TRUE(shown);
  auto activity = shown->root().find("json")->find("args")->find("activity");
  ASSERT_TRUE(activity && activity->kind() == core::json::Kind::object);
  EXPECT_EQ(activity->find("details")->string(), "Feed Realm");
  auto request = feed->next_event("request");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->root().find("path")->string(), "/feed");
  EXPECT_EQ(request->root().find("authorization")->string(), "Bearer tok-feed");
  // The feed's cancellation has to reach the peer as a closed connection, not just end the task on
  // this side.
  EXPECT_TRUE(feed->next_event("closed"));
  auto cleared = discord.next_frame("SET_ACTIVITY");
  ASSERT_TRUE(cleared);
  auto none = cleared->root().find("json")->find("args")->find("activity");
  // A cleared activity may be left out of the frame or sent as null; both count.
  EXPECT_TRUE(!none || none->is_null());

  // The session's own account of it, in order.
  std::vector<std::string> steps;
  // Matches by prefix, because the first message goes on with the activity's text. Other records
  // are skipped, so the comparison checks just the order and number of these four steps.
  for (const auto& r : log.records())
    for (const char* m : {"Set Discord activity successfully: ", "Opened feed WebSocket successfully",
                          "Shutdown feed WebSocket", "Cleared Discord activity successfully"})
      if (r.message.starts_with(m)) steps.push_back(m);
  EXPECT_EQ(steps, (std::vector<std::string>{"Set Discord activity successfully: ", "Opened feed WebSocket successfully",
                                             "Shutdown feed WebSocket", "Cleared Discord activity successfully"}));
  for (const auto& r : log.records()) EXPECT_EQ(r.message.find("tok-feed"), std::string::npos) << r.message;
}

// A failed presence leaves presence_set false, and both the feed and the clearing depend on it, so
// neither may happen even though a session token is given.
TEST_F(SessionWithDiscord, WithoutDiscordTheGameRunsWithoutPresenceOrFeed) {
  // Nothing listens on the Discord socket: the handshake times out (shortened here) and no feed opens.
  with_state([](state::AppState& s) { s.config.launcher.discord_integration = true; });
  auto p = std::make_shared<launch::PreparedLaunch>();
  p->command.program = (paths.resource_dir / launch::runner::program_x64).string();
  p->command.env.set(std::string(fake_runner::record_var), (dir.path() / "record.json").string());
  p->endpoint = endpoint;
  with_state([&](state::AppState& s) { s.prepared_launch = p; });
  auto hooks = real_hooks();
  hooks.set_presence = [this](std::string endpoint, Clock::time_point start) {
    presence::PresenceOptions o;
    o.handshake_limit = std::chrono::milliseconds(200);
    o.fetch_server_info = [this](std::string) { return api::fetch_server_info(game.endpoint()); };
    return presence::update_presence(std::nullopt, std::move(endpoint), start, o);
  };
  test_support::LogCapture log("gravlin");
  // No pipe holds this runner, so the session can run to its end on this thread.
  auto code = presence_test::run(launch::do_launch(host, std::string("tok"), hooks));
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(log.count(spdlog::level::warn, "Failed to set Discord activity: Timed out waiting for Discord connection"), 1u);
  EXPECT_TRUE(log.matching(debug, "Opened feed WebSocket").empty());
  EXPECT_TRUE(log.matching(debug, "Cleared Discord activity").empty());
  // Waits for the peer's answer to a sync before counting, so that a request it had already
  // reported would be in the queue by then.
  feed->send(R"({"op":"sync"})");
  feed->next_event("done");
  EXPECT_EQ(feed->untaken_count("request"), 0u);
}

}  // namespace
