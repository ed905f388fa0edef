// Our Discord client against an independent fake of the Discord desktop client (fake_discord.py).
#include "presence/discord_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>

#include "test_support/presence/fake_discord.hpp"
#include "test_support/presence/test_env.hpp"
#include "test_support/test_dir.hpp"

namespace presence {
namespace {

using namespace std::chrono_literals;
using presence_test::run;

// An identifier that passes create(). The same constant goes to the fake, which checks that the
// handshake carries it.
constexpr const char* kAppId = "112233445566778899";

// Errors the client reports outside any call.
struct ErrorsSeen {
  // Guards list, which the client's error callback fills while a test may be waiting on it.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> list;
  void add(const std::string& e) {
    {
      std::lock_guard lock(m);
      list.push_back(e);
    }
    // Notified after the lock is released, so a woken waiter does not block on m straight away.
    cv.notify_all();
  }
  // Looks through the whole list before sleeping, so an error that arrived before the call counts
  // too. Nothing is removed, so a second wait for the same prefix is met by the first error. Gives
  // false after 10 seconds without a match.
  bool wait_for(std::string_view prefix) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 10s, [&] {
      return std::any_of(list.begin(), list.end(), [&](const std::string& e) { return e.starts_with(prefix); });
    });
  }
};

// One client and one fake that meet in a temporary folder. The client exists as soon as the
// fixture does, but the fake is only told to listen by connect() or by the test itself. A test can
// therefore set the fake up first, or leave the client with no socket to find.
class DiscordClientTest : public ::testing::Test {
 protected:
  DiscordClientTest() {
    DiscordClientOptions o;
    o.application_id = kAppId;
    o.on_error = [this](const std::string& e) { errors.add(e); };
    // Short, so that a wait of 150 ms still has room for several attempts and a late listen() is
    // noticed quickly.
    o.retry_interval = 20ms;
    const std::string folder = dir.path().string();
    // Replaces the process environment: every variable but the runtime folder reads as unset. The
    // folder is captured by value because the returned pointer points into that copy, which lives
    // as long as the callable.
    o.env = [folder](const char* name) -> const char* { return std::string_view(name) == "XDG_RUNTIME_DIR" ? folder.c_str() : nullptr; };
    client = *DiscordClient::create(presence_test::runtime().executor(), std::move(o));
  }
  // Closing must finish before the members go, since on_error writes to errors through this. A
  // test that has closed the client already runs close() a second time here.
  ~DiscordClientTest() override { run(client->close()); }

  // Brings the pair to the connected state. It returns void because ASSERT macros leave the
  // function with a plain return.
  void connect() {
    fake.listen();
    ASSERT_EQ(run(client->wait_connected(10s)), ConnectionWait::connected);
    ASSERT_TRUE(client->connected());
    // Takes this connection's event, so that a later look for "connected" is about a new
    // connection.
    ASSERT_TRUE(fake.next("connected"));
  }

  static ipc::Activity sample() {
    ipc::Activity a;
    a.details = "Fake Server";
    a.start_timestamp = 1700000000000;
    a.buttons.push_back({"Launch", "http://127.0.0.1:1/zrl"});
    return a;
  }

  // The order matters: fake builds its socket path from dir, and all of these are initialized
  // before the constructor body creates the client. Destruction runs in reverse, so the folder
  // goes last.
  TestDir dir;
  ErrorsSeen errors;
  presence_test::FakeDiscord fake{dir.path() / "discord-ipc-0", kAppId};
  std::shared_ptr<DiscordClient> client;
};

TEST(DiscordClientCreate, RefusesAnIdentifierThatIsNotDecimal) {
  // Empty, a letter, a sign, and 21 digits, which is more than an unsigned 64-bit integer can hold
  // (its largest value has 20).
  for (const char* id : {"", "12a", "-1", "123456789012345678901"}) {
    DiscordClientOptions o;
    o.application_id = id;
    auto c = DiscordClient::create(presence_test::runtime().executor(), std::move(o));
    ASSERT_FALSE(c) << id;
    EXPECT_EQ(c.error().message, fmt::format("Invalid Discord application identifier: \"{}\"", id));
  }
}

TEST_F(DiscordClientTest, HandshakeReadyAndTheActivitySubscriptions) {
  connect();
  auto hello = fake.next_frame("", 0);
  ASSERT_TRUE(hello);  // the fake checked it carries v 1 and our identifier
  // A set, because the order of the subscriptions is not fixed. A repeated event among the three
  // frames would leave fewer than three entries and fail the comparison.
  std::set<std::string> subscribed;
  for (int i = 0; i < 3; ++i) {
    auto sub = fake.next_frame("SUBSCRIBE");
    ASSERT_TRUE(sub);
    subscribed.insert(std::string(sub->root().find("json")->find("evt")->string()));
  }
  EXPECT_EQ(subscribed, (std::set<std::string>{"ACTIVITY_JOIN", "ACTIVITY_SPECTATE", "ACTIVITY_JOIN_REQUEST"}));
  // Connected already: the wait returns at once.
  EXPECT_EQ(run(client->wait_connected(0ms)), ConnectionWait::connected);
}

// Discord packaged as a Flatpak or a Snap puts its socket in a folder of its own under the runtime
// folder; the client finds it there when no plain place has one.
TEST(DiscordClientSockets, ASandboxedDiscordIsFoundInItsOwnFolder) {
  // Each round has its own folder, fake and client, so a socket from the first cannot satisfy the
  // second.
  for (const char* sub : {"app/com.discordapp.Discord", "snap.discord"}) {
    TestDir dir;
    std::filesystem::create_directories(dir.path() / sub);
    presence_test::FakeDiscord fake{dir.path() / sub / "discord-ipc-0", kAppId};
    fake.listen();
    DiscordClientOptions o;
    o.application_id = kAppId;
    o.retry_interval = 20ms;
    const std::string folder = dir.path().string();
    o.env = [folder](const char* name) -> const char* { return std::string_view(name) == "XDG_RUNTIME_DIR" ? folder.c_str() : nullptr; };
    auto client = *DiscordClient::create(presence_test::runtime().executor(), std::move(o));
    EXPECT_EQ(run(client->wait_connected(10s)), ConnectionWait::connected) << sub;
    EXPECT_TRUE(fake.next("connected")) << sub;
    run(client->close());
  }
}

// All cases run in order over one connection, so each also shows that the answer before it,
// refused or missing, left the client usable.
TEST_F(DiscordClientTest, SetActivityAnswers) {
  connect();
  struct Case {
    std::string mode;
    bool ok;
    bool has_activity;
    std::string error;
  };
  const Case cases[] = {
      {"echo", true, true, ""},
      {"null", true, false, ""},
      {"error", false, false, "child \"activity\" fails (code 4000)"},
      {"silent", false, false, "Timed out"},
      {"echo", true, true, ""},  // a call after one that timed out still gets its own answer
  };
  for (const auto& c : cases) {
    fake.answer_activity(c.mode);
    // Only the silent case should use up the 300 ms; the others end with their answer.
    auto r = run(client->set_activity(sample(), 300ms));
    // Taken in every case, even the failing ones, so that the next round does not read this
    // round's frame.
    auto frame = fake.next_frame("SET_ACTIVITY");
    ASSERT_TRUE(frame);
    auto args = frame->root().find("json")->find("args");
    EXPECT_EQ(args->find("activity")->find("details")->string(), "Fake Server");
    ASSERT_EQ(r.has_value(), c.ok) << c.mode;
    if (!c.ok) {
      EXPECT_EQ(r.error().message, c.error) << c.mode;
      continue;
    }
    // Two layers: the outer one says whether the call succeeded, the inner one whether Discord
    // confirmed an activity. A null answer is a success with nothing inside.
    ASSERT_EQ(r->has_value(), c.has_activity) << c.mode;
    if (c.has_activity) {
      auto confirmed = core::json::Document::parse(**r);
      ASSERT_TRUE(confirmed);
      // sample() sets no name, so this one can only come from the answer and not from an echo of
      // our own request.
      EXPECT_EQ(confirmed->root().find("name")->string(), "Tervane");
      EXPECT_EQ(confirmed->root().find("details")->string(), "Fake Server");
    }
  }
  // A failed call is told to its caller alone and is not reported through on_error as well.
  EXPECT_TRUE(errors.list.empty());
}

TEST_F(DiscordClientTest, ClearingSendsSetActivityWithoutAnActivity) {
  connect();
  ASSERT_TRUE(run(client->clear_activity(2s)));
  auto frame = fake.next_frame("SET_ACTIVITY");
  ASSERT_TRUE(frame);
  auto args = frame->root().find("json")->find("args");
  EXPECT_FALSE(args->find("activity"));
  EXPECT_EQ(args->find("pid")->unsigned_integer(), static_cast<std::uint64_t>(::getpid()));

  fake.answer_activity("error");
  auto refused = run(client->clear_activity(2s));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "child \"activity\" fails (code 4000)");
}

TEST_F(DiscordClientTest, NoSocketTimesOutAndALaterWaitTriesAgain) {
  EXPECT_EQ(run(client->wait_connected(150ms)), ConnectionWait::timed_out);
  EXPECT_FALSE(client->connected());
  auto not_yet = run(client->set_activity(sample(), 100ms));
  ASSERT_FALSE(not_yet);
  // This text, and not "Timed out", shows that the call is refused for want of a connection.
  EXPECT_EQ(not_yet.error().message, "Not connected to Discord");
  connect();
}

TEST_F(DiscordClientTest, NoReadyMeansNoConnectedUser) {
  // Queued before listen(), so the fake already withholds READY when the client's handshake
  // arrives. An open socket alone must not count as connected.
  fake.send(R"({"op":"ready","send":false})");
  fake.listen();
  EXPECT_EQ(run(client->wait_connected(200ms)), ConnectionWait::timed_out);
  EXPECT_FALSE(client->connected());
}

TEST_F(DiscordClientTest, ADroppedConnectionIsReportedAndTheNextWaitReconnects) {
  connect();
  fake.answer_activity("silent");
  // Spawned with a future instead of run(), which would block the test while the connection has to
  // be dropped under the pending call.
  auto call = boost::asio::co_spawn(presence_test::runtime().executor(), client->set_activity(sample(), 10s),
                                    boost::asio::use_future);
  // The drop must come after the request is out; earlier, the call could fail for another reason.
  ASSERT_TRUE(fake.next_frame("SET_ACTIVITY"));
  fake.drop();
  ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
  auto r = call.get();
  ASSERT_FALSE(r);  // the call ends with the connection, not with its limit
  EXPECT_TRUE(r.error().message.starts_with("Connection to Discord lost: ")) << r.error().message;
  ASSERT_TRUE(errors.wait_for("Connection to Discord lost: "));
  EXPECT_FALSE(client->connected());

  // The fake was left silent above, and the last call needs an answer.
  fake.answer_activity("echo");
  ASSERT_EQ(run(client->wait_connected(10s)), ConnectionWait::connected);
  EXPECT_TRUE(fake.next("connected"));
  auto again = run(client->set_activity(sample(), 5s));
  ASSERT_TRUE(again && again->has_value());
}

TEST_F(DiscordClientTest, PingsAreAnsweredAndStrayErrorsReported) {
  connect();
  fake.send(R"({"op":"ping"})");
  EXPECT_TRUE(fake.next_frame("", 4));  // the fake checked the pong repeats the ping
  // This error answers no call, so on_error is the only place it can surface.
  fake.send(R"({"op":"error_event"})");
  ASSERT_TRUE(errors.wait_for("something went wrong (code 1000)"));
  // The connection survives both.
  auto r = run(client->set_activity(sample(), 5s));
  EXPECT_TRUE(r && r->has_value());
}

TEST_F(DiscordClientTest, CloseSaysGoodbyeAndEndsEveryWait) {
  connect();
  // Takes the opening traffic first, so close() is tested on a connection that has finished
  // subscribing.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(fake.next_frame("SUBSCRIBE"));
  run(client->close());
  // Opcode 2 is the closing frame, expected before the socket goes away.
  EXPECT_TRUE(fake.next_frame("", 2));
  EXPECT_TRUE(fake.next("disconnected"));
  EXPECT_EQ(run(client->wait_connected(5s)), ConnectionWait::closed);
  auto r = run(client->set_activity(sample(), 1s));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Discord client closed");
  EXPECT_TRUE(errors.list.empty());  // our own goodbye is no error
}

// Closing is the client's end: its connector, still waiting for a READY that never comes, is
// cancelled and waited for, so no task of the client runs once close() has returned.
TEST_F(DiscordClientTest, CloseWhileConnectingEndsEveryTask) {
  fake.send(R"({"op":"ready","send":false})");
  fake.listen();
  auto wait = boost::asio::co_spawn(presence_test::runtime().executor(), client->wait_connected(10s),
                                    boost::asio::use_future);
  // Once the handshake is seen, the connector is known to be past opening the socket and waiting
  // for READY.
  ASSERT_TRUE(fake.next_frame("", 0));  // the handshake
  EXPECT_GE(client->tasks_running(), 1u);
  run(client->close());
  EXPECT_EQ(client->tasks_running(), 0u);
  ASSERT_EQ(wait.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(wait.get(), ConnectionWait::closed);
}

}  // namespace
}  // namespace presence
