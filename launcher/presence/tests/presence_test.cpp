// The process-wide client and the three presence operations, against the fake Discord, a fake game
// server for the server's info and a plain HTTP server for its presence image.
#include "presence/presence.hpp"

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>

#include "api/client.hpp"
#include "core/http.hpp"
#include "test_support/fake_game_server.hpp"
#include "test_support/presence/fake_discord.hpp"
#include "test_support/presence/test_env.hpp"
#include "test_support/test_pki.hpp"

namespace presence {
namespace {

using namespace std::chrono_literals;
using presence_test::run;
using spdlog::level::debug;
using spdlog::level::warn;

// The count n is in pieces, not bytes: a three-byte piece repeated 42 times gives 126 bytes.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// 66 three-byte characters and two letters: 200 bytes, whose 128th byte falls inside a character.
const std::string kLongName = repeat("\xE2\x82\xAC", 66) + "ab";

// Each test gets its own fake servers, but the Discord client belongs to the whole process, so the
// destructor empties its cell between tests. A test controls what the code under test meets by
// calling fake.listen() or not, by setting image_status and by replacing fields of options().
class PresenceTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The fake game server speaks HTTPS with a test
  // certificate, so the shared HTTP client must trust the test authority before server info is
  // fetched.
  static void SetUpTestSuite() {
    core::http::testing::replace_shared_client(test_support::trusting_test_ca(core::http::shared_client_options()));
  }

  // The route reads image_status on each request, so a test may change the status after
  // construction.
  PresenceTest() {
    test_support::FakeGameServer::Info info;
    info.server_name = kLongName;
    game.set_info(info);
    image.route("GET", "/launcher/discord.png", [this](const test_support::RecordedRequest&) {
      if (image_status != 200) return test_support::Reply::status_only(image_status);
      return test_support::Reply::bytes("png", "image/png");
    });
  }
  // This body runs before the members are destroyed, so the client is gone while the fake Discord
  // it talks to still exists. Dropping the client options as well keeps one test's application
  // identifier out of the next.
  ~PresenceTest() override {
    run(testing::reset_discord_client());
    testing::set_client_options(std::nullopt);
  }

  // The server's info comes from the fake game server (HTTPS), whatever the endpoint: the image
  // server holds the endpoint's port for plain HTTP.
  PresenceOptions options(std::chrono::milliseconds limit = 5s) {
    // One limit bounds both the handshake and the later call. The fetch function captures this
    // fixture, so the options must not be used after the test ends.
    PresenceOptions o;
    o.handshake_limit = limit;
    o.call_limit = limit;
    o.fetch_server_info = [this](std::string endpoint) {
      info_requests_for.push_back(endpoint);
      return api::fetch_server_info(game.endpoint());
    };
    return o;
  }

  // Endpoint and launch time are the same for every call made through here, so repeated updates
  // look like one continuing game.
  core::Result<std::string> update(std::optional<std::string> state, PresenceOptions o) {
    return run(update_presence(std::move(state), image.endpoint(), launch, std::move(o)));
  }
  core::Result<std::string> update(std::optional<std::string> state = std::nullopt) { return update(std::move(state), options()); }

  // The activity of the next SET_ACTIVITY the fake received.
  core::json::Document next_activity_frame() {
    // Frames come out in the order they were received and each call takes one, so a test with two
    // updates calls this twice.
    auto frame = fake.next_frame("SET_ACTIVITY");
    EXPECT_TRUE(frame);
    return std::move(*frame);
  }

  // The 123 ms remainder tells the two uses apart: the activity's start keeps all milliseconds,
  // 1766840000123, while the image address carries whole seconds, 1766840000.
  const std::chrono::system_clock::time_point launch =
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1766840000123));
  test_support::FakeGameServer game;
  test_support::HttpsServer image{test_support::ServerOptions{.tls = false}};
  // Nothing answers on this socket until a test calls listen(); before that the client sees a
  // machine without Discord.
  presence_test::FakeDiscord fake{presence_test::runtime_dir() / "discord-ipc-0", PRESENCE_TEST_APPLICATION_ID};
  // Filled by the fetch function while an update runs, so tests read it after run() has returned.
  std::vector<std::string> info_requests_for;
  std::atomic<unsigned> image_status{200};
};

// Works only on a frame that carries an activity, since no step is checked for absence. The result
// refers into the frame, which the tests therefore keep in a named variable while they read it.
core::json::ValueRef activity_of(const core::json::Document& frame) {
  return *frame.root().find("json")->find("args")->find("activity");
}

TEST_F(PresenceTest, UpdateSendsTheActivityOfTheServer) {
  test_support::LogCapture log("gravlin::util");
  fake.listen();
  auto confirmed = update("  \t ");
  ASSERT_TRUE(confirmed) << confirmed.error().message;
  // The fetch is asked for the endpoint given to update_presence, even though the fixture then
  // answers from the game server.
  EXPECT_EQ(info_requests_for, std::vector<std::string>{image.endpoint()});

  auto frame = next_activity_frame();
  EXPECT_EQ(frame.root().find("json")->find("args")->find("pid")->unsigned_integer(),
            static_cast<std::uint64_t>(::getpid()));
  auto a = activity_of(frame);
  EXPECT_EQ(a.find("details")->string(), repeat("\xE2\x82\xAC", 42));  // 126 bytes: the cut keeps characters whole
  EXPECT_FALSE(a.find("state"));                                      // blank: left out
  EXPECT_EQ(a.find("timestamps")->find("start")->unsigned_integer(), 1766840000123u);
  const std::string image_url = "http://" + image.endpoint() + "/launcher/discord.png?t=1766840000";
  EXPECT_EQ(a.find("assets")->find("small_image")->string(), image_url);
  EXPECT_FALSE(a.find("assets")->find("large_image"));
  auto buttons = *a.find("buttons");
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_EQ(buttons.at(0).find("label")->string(), "Launch in HalvestLauncher");
  EXPECT_EQ(buttons.at(0).find("url")->string(), "http://" + image.endpoint() + "/zrl");

  // What Discord confirmed comes back as it sent it.
  auto doc = core::json::Document::parse(*confirmed);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->root().find("application_id")->string(), PRESENCE_TEST_APPLICATION_ID);
  // The image is only probed: one HEAD request, with the same query that is sent to Discord.
  auto heads = image.requests();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].method, "HEAD");
  EXPECT_EQ(heads[0].target, "/launcher/discord.png?t=1766840000");
  EXPECT_EQ(log.matching(debug, "Waiting for Discord handshake...").size(), 1u);
  EXPECT_EQ(log.matching(debug, "Connected to Discord").size(), 1u);

  // A later update of the same game: the state line, the same start and the same image address.
  ASSERT_TRUE(update("In the lobby"));
  auto frame_1 = next_activity_frame();
  auto again = activity_of(frame_1);
  EXPECT_EQ(again.find("state")->string(), "In the lobby");
  EXPECT_EQ(again.find("timestamps")->find("start")->unsigned_integer(), 1766840000123u);
  EXPECT_EQ(again.find("assets")->find("small_image")->string(), image_url);
  EXPECT_EQ(image.requests().at(1).target, heads[0].target);
}

TEST_F(PresenceTest, TheImageOnlyWhenItsAddressAnswers) {
  fake.listen();
  test_support::LogCapture log("gravlin::util");
  image_status = 404;
  ASSERT_TRUE(update());
  auto frame_2 = next_activity_frame();
  auto missing = activity_of(frame_2);
  EXPECT_FALSE(missing.find("assets"));
  EXPECT_EQ(missing.find("buttons")->size(), 1u);  // the rest is still sent
  EXPECT_TRUE(missing.find("details"));
  // A 404 is an answer, so the image is dropped without a warning; the warning is kept for
  // requests that fail outright.
  EXPECT_TRUE(log.matching(warn, "Failed to check if web file exists").empty());

  // Nothing answers at all: the same, with one warning.
  std::string gone;
  {
    // The server lives just long enough to give its address; once the block ends, nothing listens
    // there.
    test_support::HttpsServer closed(test_support::ServerOptions{.tls = false});
    gone = closed.endpoint();
  }
  auto o = options();
  // Called directly because the update() helper always passes the image server's endpoint. Server
  // info still arrives, since the fixture's fetch ignores the endpoint it is given.
  ASSERT_TRUE(run(update_presence(std::nullopt, gone, launch, std::move(o))));
  auto frame_3 = next_activity_frame();
  auto unreachable = activity_of(frame_3);
  EXPECT_FALSE(unreachable.find("assets"));
  EXPECT_EQ(unreachable.find("buttons")->at(0).find("url")->string(), "http://" + gone + "/zrl");
  // The log spans both updates, so a count of one also shows that the 404 added none.
  EXPECT_EQ(log.matching(warn, "Failed to check if web file exists: ").size(), 1u);
}

TEST_F(PresenceTest, TheOfficialServerGetsTheWebsiteButton) {
  fake.listen();
  auto o = options();
  // Making the test endpoint the default address is what turns it into the official server for
  // this call.
  o.default_server_address = image.endpoint();
  ASSERT_TRUE(update(std::nullopt, std::move(o)));
  auto frame_4 = next_activity_frame();
  auto button = activity_of(frame_4).find("buttons")->at(0);
  EXPECT_EQ(button.find("label")->string(), "Play Tervane");
  EXPECT_EQ(button.find("url")->string(), "https://" + image.endpoint());
}

TEST(PresenceButton, ExactlyTheDefaultAddressIsTheOfficialServer) {
  struct Case {
    std::string endpoint;
    std::string label;
    std::string url;
  };
  // The comparison takes the whole string: a port added to the default address, or a longer
  // address that merely begins with it, gets the launcher button.
  const Case cases[] = {
      {"192.0.2.7", "Play Tervane", "https://site.test"},
      {"192.0.2.7:23000", "Launch in HalvestLauncher", "http://192.0.2.7:23000/zrl"},
      {"192.0.2.70", "Launch in HalvestLauncher", "http://192.0.2.70/zrl"},
      {"game.example.test", "Launch in HalvestLauncher", "http://game.example.test/zrl"},
  };
  for (const auto& c : cases) {
    auto b = presence_button(c.endpoint, "192.0.2.7", "https://site.test");
    EXPECT_EQ(b.label, c.label) << c.endpoint;
    EXPECT_EQ(b.url, c.url) << c.endpoint;
  }
}

TEST(PresenceLine, CutAtACharacterBoundaryAndBlankLeftOut) {
  struct Case {
    std::string text;
    std::optional<std::string> line;
  };
  // The limit is 128 bytes. For the four-byte characters, 1 + 31 * 4 = 125 fits and one more would
  // reach 129, so 31 remain. In the last row the first 128 bytes are all spaces, so the letter is
  // gone before the blank test; testing before cutting would have let a line of spaces through.
  const Case cases[] = {
      {"Server", "Server"},
      {repeat("a", 128), repeat("a", 128)},
      {repeat("a", 129), repeat("a", 128)},
      {kLongName, repeat("\xE2\x82\xAC", 42)},
      {repeat("\xC3\xA9", 100), repeat("\xC3\xA9", 64)},  // two-byte characters end exactly at 128
      {"a" + repeat("\xF0\x9F\x8E\xAE", 40), "a" + repeat("\xF0\x9F\x8E\xAE", 31)},
      {"  keep  ", "  keep  "},  // only the blank test trims
      {"", std::nullopt},
      {" \t\r\n", std::nullopt},
      {"\xC2\xA0\xE3\x80\x80", std::nullopt},  // no-break and ideographic spaces
      {repeat(" ", 130) + "x", std::nullopt},  // what is left after the cut is blank
  };
  for (const auto& c : cases) EXPECT_EQ(presence_line(c.text), c.line) << c.text;
}

TEST_F(PresenceTest, DiscordsAnswersOtherThanAnActivity) {
  fake.listen();
  struct Case {
    std::string mode;
    std::string error;
  };
  const Case cases[] = {
      {"null", "No activity returned"},
      {"error", "child \"activity\" fails (code 4000)"},
      {"silent", "Timed out"},
  };
  for (const auto& c : cases) {
    fake.answer_activity(c.mode);
    // The short limit keeps the silent case quick, but it also bounds the handshake made in the
    // first round.
    auto r = update(std::nullopt, options(300ms));
    ASSERT_FALSE(r) << c.mode;
    EXPECT_EQ(r.error().message, c.error);
  }
}

TEST_F(PresenceTest, NoDiscordTimesOutAndALaterCallTriesAgain) {
  auto r = update(std::nullopt, options(200ms));
  ASSERT_FALSE(r);
  // The handshake limit has its own text; a call that runs out of time after connecting says just
  // "Timed out".
  EXPECT_EQ(r.error().message, "Timed out waiting for Discord connection");
  EXPECT_EQ(info_requests_for.size(), 1u);  // the server's info came first
  EXPECT_TRUE(testing::discord_client());   // the client is kept for the next call
  EXPECT_EQ(image.request_count(), 0u);    // nothing else was asked

  fake.listen();
  // Uses the longer default limit, leaving the kept client time to connect to the socket that has
  // just appeared.
  ASSERT_TRUE(update());
  EXPECT_TRUE(next_activity_frame().root().find("json"));
}

TEST_F(PresenceTest, AServerInfoFailureSendsNothing) {
  game.override_route("GET", "/", test_support::Reply::status_only(503));
  fake.listen();
  // The expected text is taken from a direct fetch against the same 503, so the test checks that
  // the error passes through unchanged without fixing its wording.
  auto expected = run(api::fetch_server_info(game.endpoint()));
  ASSERT_FALSE(expected);
  auto r = update();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, expected.error().message);
  EXPECT_FALSE(testing::discord_client());  // no handshake was even tried
}

TEST_F(PresenceTest, AFailedCreationLeavesTheCellEmptyAndFirstCallersShareOneClient) {
  DiscordClientOptions bad;
  bad.application_id = "not-a-number";
  // The options matter when the client is created, so they are set while the cell is still empty.
  testing::set_client_options(bad);
  auto refused = run(wait_discord_handshake(options()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Invalid Discord application identifier: \"not-a-number\"");
  EXPECT_FALSE(testing::discord_client());

  testing::set_client_options(std::nullopt);
  fake.listen();
  // All six waits are started before any is awaited, so they can compete for the empty cell on the
  // runtime's two threads.
  std::vector<std::future<core::Status>> waits;
  for (int i = 0; i < 6; ++i)
    waits.push_back(boost::asio::co_spawn(presence_test::runtime().executor(), wait_discord_handshake(options()),
                                          boost::asio::use_future));
  for (auto& w : waits) {
    // Checking readiness first makes a stuck wait fail here instead of blocking forever in get().
    ASSERT_EQ(w.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(w.get());
  }
  fake.answer_activity("echo");  // the fake has reported every connection by now
  // Six callers but one connection: a second client would have connected on its own and raised the
  // count.
  EXPECT_EQ(fake.peer().untaken_count("connected"), 1u);
}

TEST_F(PresenceTest, ADroppedConnectionIsLoggedAndTheNextCallReconnects) {
  test_support::LogCapture log("gravlin::util");
  fake.listen();
  ASSERT_TRUE(update());
  // Takes the first connection's notice, so the one awaited after the drop can only come from the
  // reconnection.
  ASSERT_TRUE(fake.next("connected"));
  fake.drop();
  // Waiting for the logged loss makes sure the client has noticed the drop; otherwise the next
  // update could go out on the dying connection.
  ASSERT_TRUE(log.wait_for(warn, "Discord error: Connection to Discord lost: "));
  auto r = update("Back");
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(fake.next("connected"));
  // The frame sent before the drop is still queued and must be taken first; its missing state line
  // tells it from the second.
  auto first = next_activity_frame();
  EXPECT_FALSE(activity_of(first).find("state"));
  auto second = next_activity_frame();  // on the new connection
  ASSERT_TRUE(activity_of(second).find("state"));
  EXPECT_EQ(activity_of(second).find("state")->string(), "Back");
}

TEST_F(PresenceTest, ErrorsOutsideACallAreLogged) {
  test_support::LogCapture log("gravlin::util");
  fake.listen();
  ASSERT_TRUE(run(wait_discord_handshake(options())));
  // No call is in progress at this point, so the error has no caller to go to and can only reach
  // the log.
  fake.send(R"({"op":"error_event"})");
  // The fake answers in order: by the time the clear is answered, the error event was read.
  ASSERT_TRUE(run(clear_presence(options())));
  EXPECT_EQ(log.matching(warn, "Discord error: something went wrong (code 1000)").size(), 1u);
}

TEST_F(PresenceTest, ClearRemovesTheActivity) {
  auto no_discord = run(clear_presence(options(100ms)));
  ASSERT_FALSE(no_discord);
  EXPECT_EQ(no_discord.error().message, "Timed out waiting for Discord connection");

  fake.listen();
  ASSERT_TRUE(run(clear_presence(options())));
  auto frame = fake.next_frame("SET_ACTIVITY");
  ASSERT_TRUE(frame);
  // Clearing sends the same command as an update, but with the activity key left out altogether,
  // so activity_of cannot be used here.
  EXPECT_FALSE(frame->root().find("json")->find("args")->find("activity"));

  struct Case {
    std::string mode;
    std::string error;
  };
  for (const Case& c : {Case{"error", "child \"activity\" fails (code 4000)"}, Case{"silent", "Timed out"}}) {
    fake.answer_activity(c.mode);
    // A refused or unanswered clear is reported to the caller with the same texts as an update.
    auto r = run(clear_presence(options(300ms)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
}

TEST_F(PresenceTest, AClosedClientAnswersHandlerClosed) {
  fake.listen();
  // The handshake comes first so that the cell holds a client to close.
  ASSERT_TRUE(run(wait_discord_handshake(options())));
  run(testing::discord_client()->close());
  // A closed client stays in the cell and is not replaced, so later calls fail at once with this
  // error until the cell is reset, as the fixture's destructor does.
  auto r = run(wait_discord_handshake(options()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Discord handler closed: channel closed");
}

}  // namespace
}  // namespace presence
