/*
 * Runs game sessions with a fake runner program and checks the exit code, the runner's arguments,
 * environment and log files, the game counts, the proxy and the decision to end the launcher. A
 * test puts a prepared launch into the shared state, plays it through do_launch, then reads the
 * runner's JSON record, the log folder and the captured log. Where something must be seen while
 * the game runs, the runner is held on a named pipe until the test writes one byte. The start time
 * is fixed, which makes the log folder's name known in advance. The last tests prune and name log
 * folders without a session.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <condition_variable>
#include <future>
#include <thread>
#include <map>

#include "core/file_write.hpp"
#include "core/http.hpp"
#include "core/json.hpp"
#include "launch/runner_contract.hpp"
#include "launch/session.hpp"
#include "test_support/fake_runner.hpp"
#include "test_support/launch_fixture.hpp"
#include "test_support/log_capture.hpp"
#include "unity_logs.hpp"

namespace {

using namespace launch_test;
namespace runner = launch::runner;
namespace fake = test_support::fake_runner;
namespace asio = boost::asio;
using Strings = std::vector<std::string>;
using Clock = std::chrono::system_clock;

// Passed to the runner after "-t". The tests look for it in the captured log, where "***" has to
// stand in its place.
constexpr const char* kCookie = "c00kie-SECRET-3";

// An unreadable file gives a text that matches no expected content, so the comparison fails and
// shows why.
std::string text_of(const fs::path& p) { return core::read_file(p).value_or("<unreadable>"); }

// 2026-01-31 18:05:09 local time.
Clock::time_point fixed_start() {
  // Years count from 1900 and months from 0, so 126 and 0 are January 2026. Going through mktime
  // and back through local_time gives the same fields in the machine's own time zone, so the
  // folder name doesn't depend on it.
  std::tm tm{};
  tm.tm_year = 126;
  tm.tm_mon = 0;
  tm.tm_mday = 31;
  tm.tm_hour = 18;
  tm.tm_min = 5;
  tm.tm_sec = 9;
  // Lets mktime work out whether daylight saving applies. A wrong fixed value could move the hour,
  // and the folder name with it.
  tm.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&tm));
}
// The folder name do_launch derives from fixed_start, as long as no folder of that name exists
// yet.
constexpr const char* kFolder = "logs_2026-01-31_18-05-09";

// Holds the hooks and the record counter across several plays in one test. A test changes hooks
// before starting a session, since do_launch works on its own copy.
class Session : public LaunchFixture {
 public:
  Session() {
    fake::install(paths.resource_dir);
    hooks.now = fixed_start;
  }

  // A prepared launch of the fake runner with these variables (the runner's behaviour).
  void prepare(std::map<std::string, std::string> vars = {}, std::optional<std::string> endpoint = std::nullopt) {
    // Each call replaces the waiting launch and moves on to the next record file, so the n-th
    // prepared launch is read back with record(n).
    auto p = std::make_shared<launch::PreparedLaunch>();
    p->command.program = (paths.resource_dir / runner::program_x64).string();
    p->command.arguments = {"-m", "http://127.0.0.1:1/main.unity3d", "-t", kCookie};
    p->command.working_dir = paths.resource_dir;
    p->command.env.set(std::string(fake::record_var), (dir.path() / ("record" + std::to_string(++records_) + ".json")).string());
    for (auto& [k, v] : vars) p->command.env.set(k, v);
    p->asset_url = "http://assets.example/game";
    p->endpoint = std::move(endpoint);
    p->version = kVersion;
    with_state([&](state::AppState& s) { s.prepared_launch = p; });
  }
  std::string record(int n = 1) const { return text_of(dir.path() / ("record" + std::to_string(n) + ".json")); }

  // Not a coroutine itself: it copies the hooks at the call and hands on do_launch's task, to be
  // played to its end or spawned beside the test.
  core::Task<core::Result<std::uint32_t>> session(std::optional<std::string> token = std::nullopt) {
    return launch::do_launch(host, std::move(token), hooks);
  }
  core::Result<std::uint32_t> play(std::optional<std::string> token = std::nullopt) {
    return test_support::run_task(runtime.executor(), session(std::move(token)));
  }
  // The pointer is copied under the state lock and the counts are read from it afterwards, without
  // holding up the session.
  std::shared_ptr<state::ProcessFacts> facts() {
    std::shared_ptr<state::ProcessFacts> f;
    with_state([&](state::AppState& s) { f = s.running_games; });
    return f;
  }
  fs::path folder(const char* name = kFolder) const { return paths.unity_logs_dir / name; }

  launch::SessionHooks hooks;
  int records_ = 0;
};

// Each row ends the runner in another way. A death by signal is answered as 128 plus the signal's
// number, so signal 9 gives 137.
TEST_F(Session, ExitCodesAndWhatTheRunnerWasGiven) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> vars;
    std::uint32_t code;
  } rows[] = {
      {"clean exit", {}, 0},
      {"exit code 3", {{std::string(fake::exit_var), "3"}}, 3},
      {"killed by signal 9", {{std::string(fake::signal_var), "9"}}, 137},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // All rows start in the same fixed second. With the earlier row's folder still there, this one
    // would get "_1" added and the paths below would miss it.
    fs::remove_all(paths.unity_logs_dir);
    prepare(row.vars);
    ++n;
    // Two targets are captured: the start line with the command comes from "gravlin::util", the
    // session's own lines from "gravlin".
    test_support::LogCapture util("gravlin::util"), log("gravlin");
    auto code = play();
    ASSERT_TRUE(code) << code.error().message;
    EXPECT_EQ(*code, row.code);
    EXPECT_EQ(log.count(spdlog::level::debug, fmt::format("Process exited with code: Some({})", row.code)), 1u);
    EXPECT_EQ(log.count(spdlog::level::debug, "Unity log path: " + folder().string()), 1u);
    EXPECT_EQ(facts()->running_games(), 0u);
    EXPECT_EQ(facts()->games_using(kVersion), 0u);
    EXPECT_FALSE(prepared());

    auto doc = core::json::Document::parse(record(n));
    ASSERT_TRUE(doc) << doc.error().message;
    Strings argv;
    for (auto v : doc->root().find("argv")->elements()) argv.push_back(std::string(v.string()));
    // The prepared arguments come first and unchanged; "-l" and the log file are what set_up_logs
    // appends.
    EXPECT_EQ(argv, (Strings{(paths.resource_dir / runner::program_x64).string(), "-m", "http://127.0.0.1:1/main.unity3d",
                             "-t", kCookie, "-l", (folder() / "qxrunner.log").string()}));
    std::map<std::string, std::string> env;
    for (auto m : doc->root().find("env")->members()) env.emplace(m.key, m.value().string());
    // Compares the whole map, so a variable too many in the record fails as well as a missing one.
    EXPECT_EQ(env, (std::map<std::string, std::string>{{"TERVANE_GFX_LOG", (folder() / "tervane-gfx.log").string()},
                                                       {"UNITY_QX_LOG_DIR", folder().string()}}));
    // The session gives the runner a null input, so reading it ends at once with nothing.
    EXPECT_EQ(doc->root().find("stdin")->string(), "");
    // The first two files are filled through the redirected streams, the third by the runner
    // itself at the path it got after "-l".
    EXPECT_EQ(text_of(folder() / "stdout.log"), fake::stdout_line);
    EXPECT_EQ(text_of(folder() / "stderr.log"), fake::stderr_line);
    EXPECT_EQ(text_of(folder() / "qxrunner.log"), fake::log_line);

    auto starts = util.matching(spdlog::level::debug, "Launching game: ");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_NE(starts[0].find("-t ***"), std::string::npos) << starts[0];
    for (const auto* capture : {&util, &log})
      for (const auto& r : capture->records()) EXPECT_EQ(r.message.find(kCookie), std::string::npos) << r.message;
  }
}

// Looks at the counts while the runner waits on the pipe, then lets it end and looks again. The
// holds in do_launch have to cover the whole time between.
TEST_F(Session, CountsTheGameWhileItRuns) {
  const fs::path fifo = dir.path() / "hold";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  prepare({{std::string(fake::wait_var), fifo.string()}});
  test_support::LogCapture util("gravlin::util");
  // Spawned on the runtime's executor, so this thread stays free to look at the state and to end
  // the game.
  auto result = asio::co_spawn(runtime.executor(), session(), asio::use_future);

  ASSERT_TRUE(util.wait_for(spdlog::level::debug, "Launching game: "));
  // The start and its count happen under the state lock: once it is ours again, both are done.
  with_state([&](state::AppState& s) {
    EXPECT_EQ(s.running_games->running_games(), 1u);
    EXPECT_EQ(s.running_games->games_using(kVersion), 1u);
    EXPECT_FALSE(s.prepared_launch);
  });
  // A second start without a new preparation fails while the game runs on.
  EXPECT_EQ(play().error().message, "No launch prepared");
  // A wait of zero only asks: the first session must still be running after the second start has
  // failed.
  ASSERT_NE(result.wait_for(std::chrono::seconds(0)), std::future_status::ready);

  const int fd = ::open(fifo.c_str(), O_RDWR);  // never blocks, and the byte waits for the reader
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "x", 1), 1);
  // The descriptor stays open until the session has ended. Closing it earlier could lose the byte
  // if the runner had not opened the pipe yet.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ::close(fd);
  auto code = result.get();
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(*code, 0u);
  EXPECT_EQ(facts()->running_games(), 0u);
  EXPECT_EQ(facts()->games_using(kVersion), 0u);
}

// The start fails after the logs are set up but before the game and version holds are taken, so
// there is a folder but nothing to count back.
TEST_F(Session, MissingRunnerFailsWithTheMaskedCommandAndCountsNothing) {
  fs::remove(paths.resource_dir / runner::program_x64);
  prepare();
  auto code = play();
  ASSERT_FALSE(code);
  // The error carries the command as it was to be started, so it includes the "-l" argument added
  // by set_up_logs, with the cookie masked.
  EXPECT_EQ(code.error().message, "No such file or directory (os error 2) (launch command was: \"" +
                                      (paths.resource_dir / runner::program_x64).string() +
                                      "\" -m http://127.0.0.1:1/main.unity3d -t *** -l " +
                                      (folder() / "qxrunner.log").string() + ")");
  EXPECT_EQ(facts()->running_games(), 0u);
  // The launch was taken from the state before the start was tried. A failed start uses it up, and
  // another try needs a new preparation.
  EXPECT_FALSE(prepared());
  EXPECT_TRUE(fs::is_directory(folder()));  // the log folder stays
}

TEST_F(Session, TwoLaunchesInOneSecondGetTwoFolders) {
  // Different exit codes tell the two runs apart.
  prepare({{std::string(fake::exit_var), "1"}});
  ASSERT_EQ(play().value(), 1u);
  prepare({{std::string(fake::exit_var), "2"}});
  ASSERT_EQ(play().value(), 2u);
  // Creating the first name again reports no error but makes nothing, so create_unity_log_folder
  // moves on to n = 1 and adds "_1".
  const fs::path second = paths.unity_logs_dir / (std::string(kFolder) + "_1");
  // The longer name must still count as a log folder, or pruning would leave such folders behind.
  EXPECT_TRUE(launch::is_unity_log_folder_name(second.filename()));
  // Each file must hold exactly one run's line, which shows that the second launch neither wrote
  // into the first folder nor replaced its files.
  for (const auto& f : {folder(), second}) {
    EXPECT_EQ(text_of(f / "stdout.log"), fake::stdout_line) << f;
    EXPECT_EQ(text_of(f / "qxrunner.log"), fake::log_line) << f;
  }
  EXPECT_NE(record(2).find((second / "qxrunner.log").string()), std::string::npos);
}

// A plain file takes the place of the logs directory, so no folder can be made under it. The
// launch goes on with null streams and the application's fallback log.
TEST_F(Session, WithoutALogFolderTheGameStillRuns) {
  fs::create_directories(paths.unity_logs_dir.parent_path());
  ASSERT_TRUE(core::write_file_atomic(paths.unity_logs_dir, "a file in the way"));
  prepare();
  test_support::LogCapture log("gravlin");
  ASSERT_EQ(play().value(), 0u);
  // The warning names the folder that was wanted, although it was never made.
  EXPECT_EQ(log.matching(spdlog::level::warn, "Could not create Unity logs directory (" + folder().string() +
                                                   "); logs will go to AppData")
                .size(),
            1u);
  // The stream files are still tried in the wanted folder. Each fails with its own warning and
  // falls back to null.
  EXPECT_EQ(log.matching(spdlog::level::warn, "Could not create stdout log file (").size(), 1u);
  EXPECT_EQ(log.matching(spdlog::level::warn, "Could not create stderr log file (").size(), 1u);
  // Searches the raw JSON text: "-l" has to be followed directly by the fallback path.
  EXPECT_NE(record().find("\"-l\",\"" + paths.fallback_qxrunner_log_path.string() + "\""), std::string::npos);
  // The log folder variable is set only when there is a folder, while the graphics log variable is
  // set either way, to a path in the wanted folder.
  EXPECT_EQ(record().find("UNITY_QX_LOG_DIR"), std::string::npos);
  EXPECT_NE(record().find("\"TERVANE_GFX_LOG\":\"" + (folder() / "tervane-gfx.log").string() + "\""), std::string::npos);
  EXPECT_EQ(text_of(paths.fallback_qxrunner_log_path), fake::log_line);
}

// The runner exits with 3 in each row, so a reply of 0 shows that the launcher's end took the
// place of the game's code. Hidden windows or the quit behaviour are each enough; hide with the
// windows still shown is not.
TEST_F(Session, ExitDecision) {
  struct Row {
    state::LaunchBehavior behavior;
    bool hidden;
    bool other_game;
    std::uint32_t reply;
    bool exit_requested;
  } rows[] = {
      {state::LaunchBehavior::stay_open, false, false, 3, false},
      {state::LaunchBehavior::hide, false, false, 3, false},
      {state::LaunchBehavior::hide, false, true, 3, false},
      {state::LaunchBehavior::hide, true, false, 0, true},
      {state::LaunchBehavior::stay_open, true, true, 0, true},
      // The shell refuses the request while the other game runs; the session asks all the same.
      {state::LaunchBehavior::quit, false, true, 0, true},
      {state::LaunchBehavior::quit, false, false, 0, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << int(row.behavior) << " hidden " << row.hidden << " other " << row.other_game);
    // The fixture's list of exit requests carries over from row to row, so it is emptied before
    // each.
    exits.clear();
    with_state([&](state::AppState& s) {
      s.config.launcher.launch_behavior = row.behavior;
      s.set_windows_hidden(row.hidden);
    });
    // A hold alone stands for the other running game, without a process. It lives to the end of
    // the row, so the session's clean-up must leave a count of 1.
    std::optional<state::ProcessFacts::GameHold> other;
    if (row.other_game) other.emplace(state::hold_game(facts()));
    prepare({{std::string(fake::exit_var), "3"}});
    auto code = play();
    ASSERT_TRUE(code) << code.error().message;
    EXPECT_EQ(*code, row.reply);
    // One request with code 0 is expected, or none, whatever the runner's own exit code.
    EXPECT_EQ(exits, row.exit_requested ? std::vector<int>{0} : std::vector<int>{});
    EXPECT_EQ(facts()->running_games(), row.other_game ? 1u : 0u);
  }
}

// Each row switches one condition off and lists the hook calls that remain. With "feed refused"
// the presence is still cleared, but the feed never runs, so "feed runs" and "feed cancelled" are
// missing.
TEST_F(Session, PresenceAndFeedInOrder) {
  struct Row {
    const char* name;
    bool discord;
    bool endpoint;
    std::optional<std::string> token;
    bool presence_ok;
    bool feed_ok;
    Strings calls;
    // For "everything" this is 3: presence, feed opened, feed running. Only then does the game
    // end, so the cancellation and the clearing must come after it.
    std::size_t calls_before_end;  // the game ends once these calls were made
  } rows[] = {
      {"everything", true, true, "tok", true, true,
       {"presence 127.0.0.1:9", "feed tok", "feed runs", "feed cancelled", "clear"}, 3},
      {"no session token", true, true, std::nullopt, true, true, {"presence 127.0.0.1:9", "clear"}, 1},
      {"presence refused", true, true, "tok", false, true, {"presence 127.0.0.1:9"}, 1},
      {"feed refused", true, true, "tok", true, false, {"presence 127.0.0.1:9", "feed tok", "clear"}, 2},
      {"Discord off", false, true, "tok", true, true, {}, 0},
      {"plain server", true, false, "tok", true, true, {}, 0},
  };
  // One pipe serves all the rows, since each row waits for its runner to end before the next one
  // starts.
  const fs::path fifo = dir.path() / "hold";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The hooks run on the runtime's side while this thread waits for their calls, so the list is
    // shared under a lock.
    std::mutex m;
    std::condition_variable noted;
    Strings calls;
    auto note = [&](std::string s) {
      {
        std::lock_guard lock(m);
        calls.push_back(std::move(s));
      }
      noted.notify_all();
    };
    // These hooks refer to the row's local variables. All four are set again in each row before
    // its session starts, so none is called with an earlier row's variables.
    hooks.set_presence = [&, ok = row.presence_ok](std::string endpoint, Clock::time_point start)
        -> core::Task<core::Result<std::string>> {
      // The presence gets the same start time that named the log folder, since do_launch asks the
      // clock once.
      EXPECT_EQ(start, fixed_start());
      note("presence " + endpoint);
      if (!ok) co_return core::fail("Timed out waiting for Discord connection");
      co_return std::string("{\"details\":\"x\"}");
    };
    hooks.open_feed = [&, ok = row.feed_ok](std::string, std::string token) -> core::Task<core::Result<presence::FeedSocket>> {
      note("feed " + token);
      if (!ok) co_return core::fail("refused");
      co_return presence::FeedSocket();
    };
    hooks.run_feed = [&](presence::FeedSocket, std::string, Clock::time_point) -> core::Task<void> {
      note("feed runs");
      // The hour is never meant to pass: the wait ends when the session cancels the feed. With
      // as_tuple the cancellation arrives as a value instead of an exception, so the note after it
      // is still made.
      asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
      co_await forever.async_wait(asio::as_tuple(core::use_task));
      note("feed cancelled");
    };
    hooks.clear_presence = [&]() -> core::Task<core::Status> {
      note("clear");
      co_return core::Status{};
    };
    with_state([&](state::AppState& s) {
      s.config.launcher.discord_integration = row.discord;
      // This launch's proxy: released before the presence is cleared, under the same lock.
      s.proxies["http://assets.example/game"] = state::ProxyEntry{"http://127.0.0.1:1", nullptr, 1};
    });
    prepare({{std::string(fake::wait_var), fifo.string()}},
            row.endpoint ? std::optional<std::string>("127.0.0.1:9") : std::nullopt);
    // Set after prepare, which doesn't mark the launch as a proxy user. Without it do_launch would
    // leave the proxy entry where it is.
    with_state([](state::AppState& s) { s.prepared_launch->proxy_user = true; });
    test_support::LogCapture log("gravlin");
    auto result = asio::co_spawn(runtime.executor(), session(row.token), asio::use_future);
    {
      std::unique_lock lock(m);
      // The condition is checked under the lock before waiting, so calls made before this point
      // count too. With 0 expected calls it passes at once.
      EXPECT_TRUE(noted.wait_for(lock, std::chrono::seconds(20), [&] { return calls.size() >= row.calls_before_end; }));
    }
    // The call is noted before the hook answers its failure. If the game ended in between,
    // follow_feed could see its own cancellation and return without the warning, so the warning is
    // awaited first.
    if (!row.feed_ok) {
      EXPECT_TRUE(log.wait_for(spdlog::level::warn, "Failed to open feed WebSocket: refused"));
    }
    // The game ends: the runner reads one byte from its pipe.
    const int w = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(w, 0);
    ASSERT_EQ(::write(w, "x", 1), 1);
    ::close(w);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_TRUE(result.get());
    // Read without the lock: the session has ended and had waited for its feed task, so no hook is
    // still adding calls.
    EXPECT_EQ(calls, row.calls);
    // The proxy goes back in each row, with or without presence, because its release depends only
    // on proxy_user.
    with_state([](state::AppState& s) { EXPECT_TRUE(s.proxies.empty()); });
    if (!row.presence_ok) {
      EXPECT_EQ(log.count(spdlog::level::warn, "Failed to set Discord activity: Timed out waiting for Discord connection"), 1u);
    }
    if (!row.feed_ok) {
      EXPECT_EQ(log.count(spdlog::level::warn, "Failed to open feed WebSocket: refused"), 1u);
    }
  }
}

// A feed server that takes the connection and never answers its opening: the game's end is
// answered at once, not after the feed's opening limit.
TEST_F(Session, AFeedThatNeverOpensDoesNotHoldUpTheGamesEnd) {
  // The silent server has its own context and thread, apart from the runtime that plays the
  // session.
  asio::io_context silent_io;
  // Port 0 lets the system choose a free one, which is read back below for the endpoint.
  asio::ip::tcp::acceptor silent(silent_io, {asio::ip::make_address("127.0.0.1"), 0});
  std::promise<void> connected;
  // Keeps the accepted connection open. If it were closed, the opening would fail early instead of
  // staying unanswered.
  asio::ip::tcp::socket held(silent_io);
  silent.async_accept(held, [&](const boost::system::error_code& ec) {
    if (!ec) connected.set_value();
  });
  std::thread server([&] { silent_io.run(); });
  const std::string endpoint = "127.0.0.1:" + std::to_string(silent.local_endpoint().port());

  const fs::path fifo = dir.path() / "hold";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The presence has to succeed, because a session without it never opens the feed. The open_feed
  // hook is left empty, so do_launch fills in the real opening.
  hooks.set_presence = [](std::string, Clock::time_point) -> core::Task<core::Result<std::string>> {
    co_return std::string("{}");
  };
  hooks.clear_presence = []() -> core::Task<core::Status> { co_return core::Status{}; };
  // The feed's own opening, with its 30-second limit.
  with_state([](state::AppState& s) { s.config.launcher.discord_integration = true; });
  prepare({{std::string(fake::wait_var), fifo.string()}}, endpoint);
  test_support::LogCapture log("gravlin");
  auto result = asio::co_spawn(runtime.executor(), session("tok"), asio::use_future);
  // The connection is made before the game ends, so the feed is stopped in the middle of its
  // opening.
  EXPECT_EQ(connected.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const int w = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(w, 0);
  ASSERT_EQ(::write(w, "x", 1), 1);
  ::close(w);
  // Ten seconds is well below the 30-second limit of the opening, so a session that waited for the
  // feed would not be ready here.
  const bool answered = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(answered) << "the game's end waited for the feed";
  // Waits on even after a failed check, so the session is over before the objects it uses go away.
  result.wait();
  auto code = result.get();
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(*code, 0u);
  // The shutdown is logged although the feed never opened: do_launch goes by having started the
  // feed task, not by its success.
  EXPECT_EQ(log.count(spdlog::level::debug, "Shutdown feed WebSocket"), 1u);
  EXPECT_EQ(log.count(spdlog::level::debug, "Opened feed WebSocket successfully"), 0u);
  // Ends the server's loop even if nothing ever connected; the pending accept would otherwise keep
  // its thread, and the join, waiting.
  silent_io.stop();
  server.join();
}

// The whole road: prepared with a proxy in front of the asset host, started through a profile,
// and the proxy given back once the game has ended.
TEST_F(Session, PreparedLaunchRunsAndGivesItsProxyBack) {
  add_version(asset_url());
  add_plain_server();
  // No host counts as local here. The test then expects prep to have put a proxy in front of the
  // asset host.
  options.is_local = [](std::string_view) { return false; };
  with_state([](state::AppState& s) {
    s.config.game.web_player_architecture = state::WebPlayerArchitecture::x86;
    // The profile sets the fake runner's variables in front of the command. "{TEST_RECORD}" is
    // filled in through env_lookup and "{}" is where the runner's command goes.
    auto p = state::new_launch_profile("exit 3", std::string(fake::exit_var) + "=3 " + std::string(fake::record_var) +
                                                     "=" + "{TEST_RECORD} {}");
    s.config.game.launch_profile = p.uuid;
    s.launch_profiles.push_back(p);
  });
  const std::string record_file = (dir.path() / "road.json").string();
  options.env_lookup = [record_file](std::string_view name) -> std::optional<std::string> {
    if (name == "TEST_RECORD") return record_file;
    return std::nullopt;
  };
  auto delay = prep();
  ASSERT_TRUE(delay) << delay.error().message;
  std::string proxy;
  // Read before playing, because the session removes the entry. A missing entry makes at() throw,
  // which fails the test.
  with_state([&](state::AppState& s) { proxy = s.proxies.at(asset_url()).proxy_url; });

  auto code = play();
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(*code, 3u);
  with_state([](state::AppState& s) { EXPECT_TRUE(s.proxies.empty()); });
  auto doc = core::json::Document::parse(text_of(record_file));
  ASSERT_TRUE(doc) << doc.error().message;
  Strings argv;
  for (auto v : doc->root().find("argv")->elements()) argv.push_back(std::string(v.string()));
  // The proxy shows up in "--asseturl" with a slash added, while "-m" keeps the asset host's own
  // URL. The log argument comes last, as with a launch prepared by hand.
  EXPECT_EQ(argv, (Strings{(paths.resource_dir / runner::program_x86).string(), "-m", assets.url("/game/main.unity3d"),
                           "-a", "127.0.0.1:4000", "--asseturl", proxy + "/", "-l", (folder() / "qxrunner.log").string()}));
  // The recorded directory is a resolved path, so the expected one is resolved too, in case the
  // test folder lies behind a link.
  EXPECT_EQ(doc->root().find("cwd")->string(), fs::canonical(paths.resource_dir).string());
}

// A game prepared without a proxy leaves alone the proxy that another running game of the same
// asset URL uses; that game's own end gives it back.
TEST_F(Session, OnlyALaunchThatTookAProxyGivesItBack) {
  add_version(asset_url());
  add_plain_server();
  options.is_local = [](std::string_view) { return false; };
  with_state([](state::AppState& s) { s.config.game.web_player_architecture = state::WebPlayerArchitecture::x86; });
  ASSERT_TRUE(prep());
  // The first game runs: its prepared launch is taken out, as its session does.
  std::shared_ptr<launch::PreparedLaunch> first;
  // Taking the launch out by hand leaves its share in the proxy as it is, which stands for a
  // running game without starting one.
  with_state([&](state::AppState& s) { first = std::exchange(s.prepared_launch, nullptr); });
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->proxy_user);
  std::string proxy;
  with_state([&](state::AppState& s) { proxy = s.proxies.at(asset_url()).proxy_url; });

  // With proxying off, the second preparation takes no share. Its asset URL is still the first
  // game's, so a release decided by URL alone would hit the other game's proxy.
  with_state([](state::AppState& s) { s.config.launcher.proxy_asset_downloads = false; });
  ASSERT_TRUE(prep());
  ASSERT_TRUE(prepared());
  EXPECT_FALSE(prepared()->proxy_user);
  EXPECT_EQ(prepared()->asset_url, first->asset_url);
  ASSERT_TRUE(play());
  with_state([&](state::AppState& s) {
    ASSERT_EQ(s.proxies.count(asset_url()), 1u) << "the running game's proxy stays";
    // Still the first game's single share: the second session neither added one nor took one away.
    EXPECT_EQ(s.proxies.at(asset_url()).users, 1u);
  });
  // The entry alone could outlive a stopped proxy, so a file is fetched through it as well.
  auto served = test_support::run_task(runtime.executor(), core::http::shared_client().get(proxy + "/main.unity3d"));
  ASSERT_TRUE(served) << served.error().message;
  EXPECT_EQ(served->status, 200);

  // Puts the first launch back and plays it. It has proxy_user set, so its end gives back the last
  // share and the entry goes.
  with_state([&](state::AppState& s) { s.prepared_launch = first; });
  ASSERT_TRUE(play());
  with_state([](state::AppState& s) { EXPECT_TRUE(s.proxies.empty()); });
}

// Of 13 matching folders, sorted newest first, the seconds 11 down to 02 fill the ten kept places.
// The seconds 01 and 00 are removed, and the one from 1990 is spared only because it is marked as
// running.
TEST(UnityLogs, PruningKeepsTheTenNewestAndTouchesNothingElse) {
  TestDir dir;
  const fs::path logs = dir.path() / "unity_logs";
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) names.push_back(fmt::format("logs_2026-01-01_10-00-{:02}", i));
  // The inner folder makes each one non-empty, so removing it has to work recursively.
  for (const auto& n : names) fs::create_directories(logs / n / "inner");
  fs::create_directories(logs / "logs");
  fs::create_directories(logs / "other");
  // The name fits but it is a file. The link below fits too and points at a folder that gets
  // removed, yet the link itself must stay.
  ASSERT_TRUE(core::write_file_atomic(logs / "logs_2000-01-01_00-00-00", "a file"));
  fs::create_directory_symlink(logs / names[0], logs / "logs_1999-01-01_00-00-00");
  fs::create_directories(logs / "logs_1990-01-01_00-00-00");  // a game still running from long ago
  launch::RunningLogFolder running(logs / "logs_1990-01-01_00-00-00");

  launch::remove_old_unity_logs(logs);

  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(logs)) left.insert(e.path().filename().string());
  // Skips the two oldest names, the ones pruning removes.
  std::set<std::string> expected(names.begin() + 2, names.end());
  expected.insert({"logs", "other", "logs_2000-01-01_00-00-00", "logs_1999-01-01_00-00-00", "logs_1990-01-01_00-00-00"});
  EXPECT_EQ(left, expected);

  // Once released, the old folder is an ordinary eleventh one and the next pruning takes it.
  running.release();
  launch::remove_old_unity_logs(logs);
  EXPECT_FALSE(fs::exists(logs / "logs_1990-01-01_00-00-00"));
  launch::remove_old_unity_logs(dir.path() / "missing");  // nothing to list: nothing happens
}

// The bare prefix is enough, and whatever follows it isn't checked. The prefix must stand at the
// very start and in lower case.
TEST(UnityLogs, FolderNames) {
  EXPECT_TRUE(launch::is_unity_log_folder_name("logs_"));
  EXPECT_TRUE(launch::is_unity_log_folder_name("logs_2026-01-31_18-05-09_2"));
  EXPECT_FALSE(launch::is_unity_log_folder_name("logs"));
  EXPECT_FALSE(launch::is_unity_log_folder_name("Logs_2026"));
  EXPECT_FALSE(launch::is_unity_log_folder_name("xlogs_"));
}

}  // namespace
