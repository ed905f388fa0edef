/*
 * Runs real child processes to check how a finished command is started, waited for and ended. The
 * fixture installs a fake runner in a fresh folder; runner_command builds its arguments, wrapped
 * passes them through a profile and adds log files and streams, and run starts the result and
 * returns its exit code. The fake records what it received, and a test reads that back once the
 * process has ended. Later tests do without the fixture and check merged environments, collected
 * shell output and stream files.
 */
#include "launch/process.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/file_write.hpp"
#include "core/json.hpp"
#include "launch/launch_format.hpp"
#include "launch/runner_contract.hpp"
#include "test_support/fake_runner.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/run_here.hpp"
#include "test_support/test_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace runner = launch::runner;
namespace fake = test_support::fake_runner;
using Strings = std::vector<std::string>;

std::string text_of(const fs::path& p) {
  auto t = core::read_file(p);
  return t ? *t : "<unreadable: " + t.error().message + ">";
}

// The runner's command as the launch builds it, over a fake runner in a fresh resource folder, and
// the launch profile's wrapping of it.
class FakeRunnerLaunch : public ::testing::Test {
 protected:
  TestDir dir;
  // These paths are built from dir, so dir must stay declared before them: members are initialized
  // in order of declaration.
  fs::path resources = dir.path() / "resources";
  fs::path logs = dir.path() / "logs_2026-01-31_18-05-09";
  fs::path record = dir.path() / "record.json";
  state::AppStatics paths;
  state::AppState app;

  void SetUp() override {
    fake::install(resources);
    fs::create_directories(logs);
    paths.app_data_dir = dir.path() / "data";
  }

  launch::ProcessCommand runner_command() const {
    launch::ProcessCommand c;
    c.program = (resources / runner::program_x64).string();
    c.arguments = {std::string(runner::arg_main_file), "http://127.0.0.1:8080/main.unity3d",
                   std::string(runner::arg_server_address), "127.0.0.1:23000",
                   std::string(runner::arg_asset_url), "http://127.0.0.1:8080/",
                   std::string(runner::arg_server_name), "My \"Server\" {x} a=b 'q'",
                   std::string(runner::arg_user_name), "bob",
                   std::string(runner::arg_session_cookie), "c00kie",
                   std::string(runner::arg_endpoint), "127.0.0.1:8081"};
    c.env.set(std::string(runner::env_cache_dir), (dir.path() / "cache").string());
    c.env.set(std::string(runner::env_gfx_api), "dx9");
    c.env.set(std::string(runner::env_prefs_file), (dir.path() / "data/player_prefs.upp").string());
    c.working_dir = resources;
    return c;
  }

  // Wraps the runner in a profile with this command, then adds what the start adds: the log file
  // argument at the very end, the null device as input and the two log files.
  launch::ProcessCommand wrapped(const std::string& profile_command) {
    auto profile = state::new_launch_profile("test", profile_command);
    app.launch_profiles = {profile};
    app.config.game.launch_profile = profile.uuid;
    auto cmd = launch::apply_launch_profile(app, paths, runner_command());
    EXPECT_TRUE(cmd) << cmd.error().message;
    // ASSERT_TRUE can't be used in a function that returns a value, so a failure is recorded and
    // an empty command returned.
    if (!cmd) return {};
    // Added only after the profile is applied, so the log argument also comes after words the
    // profile has behind {}, and isn't parsed as format text.
    cmd->arguments.push_back(std::string(runner::arg_log_file));
    cmd->arguments.push_back((logs / runner::runner_log).string());
    cmd->stdin_target = launch::Stdio::null();
    // Opening empties the file, so each successful call to wrapped starts with fresh logs. The
    // command keeps the descriptor open for as long as it or a copy lives.
    cmd->stdout_target = launch::Stdio::create_file(logs / runner::stdout_log).value();
    cmd->stderr_target = launch::Stdio::create_file(logs / runner::stderr_log).value();
    return std::move(*cmd);
  }

  // Single quotes keep a path with blanks in one token.
  std::string record_setting() const { return "TERVANE_FAKE_RUNNER_RECORD='" + record.string() + "'"; }

  std::uint32_t run(const launch::ProcessCommand& cmd) {
    auto process = launch::start_launch_command(cmd);
    EXPECT_TRUE(process) << process.error().message;
    // 999 can't be mistaken for a real end: exit codes stop at 255, and signals give 128 plus
    // their number.
    if (!process) return 999;
    auto code = process->wait();
    EXPECT_TRUE(code) << code.error().message;
    return code ? *code : 999;
  }
};

TEST_F(FakeRunnerLaunch, ContractReachesTheRunnerThroughARealWrapper) {
  const auto cmd = wrapped(record_setting() + " UNITY_QX_FPS_CAP=old env {}");
  EXPECT_EQ(cmd.program, "env");
  EXPECT_EQ(run(cmd), 0u);

  auto doc = core::json::Document::parse(text_of(record));
  ASSERT_TRUE(doc) << doc.error().message;
  auto root = doc->root();
  Strings argv;
  for (auto v : root.find("argv")->elements()) argv.push_back(std::string(v.string()));
  Strings expected{(resources / runner::program_x64).string()};
  const auto args = runner_command().arguments;
  expected.insert(expected.end(), args.begin(), args.end());
  expected.push_back(std::string(runner::arg_log_file));
  expected.push_back((logs / runner::runner_log).string());
  EXPECT_EQ(argv, expected);

  std::map<std::string, std::string> env;
  for (auto m : root.find("env")->members()) env.emplace(m.key, m.value().string());
  EXPECT_EQ(env, (std::map<std::string, std::string>{
                     {"TERVANE_GFX_API", "dx9"},
                     {"UNITY_QX_CACHE_DIR", (dir.path() / "cache").string()},
                     {"UNITY_QX_FPS_CAP", "old"},
                     {"UNITY_QX_PREFS_FILE", (dir.path() / "data/player_prefs.upp").string()},
                 }));
  // The system reports the current folder with symlinks resolved, so the expected path is resolved
  // too.
  EXPECT_EQ(root.find("cwd")->string(), fs::canonical(resources).string());
  // The null device ends at once, so the runner reads nothing and isn't left waiting for input.
  EXPECT_EQ(root.find("stdin")->string(), "");

  EXPECT_EQ(text_of(logs / runner::stdout_log), fake::stdout_line);
  EXPECT_EQ(text_of(logs / runner::stderr_log), fake::stderr_line);
  EXPECT_EQ(text_of(logs / runner::runner_log), fake::log_line);
}

TEST_F(FakeRunnerLaunch, ExitCodesAndSignals) {
  struct Case {
    std::string settings;
    std::uint32_t code;
  } cases[] = {
      {"TERVANE_FAKE_RUNNER_EXIT=0", 0},
      {"TERVANE_FAKE_RUNNER_EXIT=3", 3},
      {"TERVANE_FAKE_RUNNER_EXIT=255", 255},
      {"TERVANE_FAKE_RUNNER_SIGNAL=15", 128 + 15},
      {"TERVANE_FAKE_RUNNER_SIGNAL=9", 128 + 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    // Straight, and through a wrapper that hands the runner's end on as its own.
    EXPECT_EQ(run(wrapped(record_setting() + " " + c.settings + " {}")), c.code);
    // The bound lets 0 and 3 through; 255 and the signal cases 143 and 137 run only straight.
    if (c.code < 128) EXPECT_EQ(run(wrapped(record_setting() + " " + c.settings + " env {}")), c.code);
  }
}

TEST_F(FakeRunnerLaunch, WaitingDoesNotEndBeforeTheRunnerIsReleased) {
  const fs::path fifo = dir.path() / "release";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened for reading and writing, so neither side blocks in open; the runner then blocks reading.
  const int release = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  // As this descriptor also counts as a writer, the runner's read waits for a byte instead of
  // seeing the end of the file.
  ASSERT_GE(release, 0);
  auto process = launch::start_process(
      wrapped(record_setting() + " TERVANE_FAKE_RUNNER_WAIT='" + fifo.string() + "' TERVANE_FAKE_RUNNER_EXIT=7 {}"));
  ASSERT_TRUE(process) << process.error().message;
  auto running = process->try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->has_value());

  auto waited = test_support::run_here([&]() -> core::Task<core::Result<std::uint32_t>> {
    // The release runs on this thread once the wait below has suspended on the process.
    boost::asio::post(co_await boost::asio::this_coro::executor, [&] {
      char go = 'g';
      EXPECT_EQ(::write(release, &go, 1), 1);
    });
    // The write is posted to the same thread, so it runs only if this wait gives the thread up. A
    // wait that blocked would never let the byte out, and the test would hang.
    co_return co_await process->async_wait();
  }());
  ::close(release);
  ASSERT_TRUE(waited) << waited.error().message;
  EXPECT_EQ(*waited, 7u);
  EXPECT_EQ(text_of(logs / runner::runner_log), fake::log_line);
}

TEST_F(FakeRunnerLaunch, FailedStartsGiveTheSystemTextAndTheMaskedCommand) {
  test_support::LogCapture log("gravlin::util");
  auto cmd = wrapped("'" + (dir.path() / "no such wrapper").string() + "' {}");
  auto process = launch::start_launch_command(cmd);
  ASSERT_FALSE(process);
  // The wrapper is the program here, so it is quoted; the runner's path is now just an argument
  // and stays bare. The server name gets quotes with its own escaped, and the cookie shows as ***.
  const std::string line = "\"" + (dir.path() / "no such wrapper").string() + "\" " + (resources / runner::program_x64).string() +
                           " -m http://127.0.0.1:8080/main.unity3d -a 127.0.0.1:23000 --asseturl http://127.0.0.1:8080/"
                           " -n \"My \\\"Server\\\" {x} a=b 'q'\" -u bob -t *** -e 127.0.0.1:8081 -l " +
                           (logs / runner::runner_log).string();
  EXPECT_EQ(process.error().message, "No such file or directory (os error 2) (launch command was: " + line + ")");
  // The failure goes back to the caller and adds no second record; the one there must not hold the
  // cookie either.
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].message.find("c00kie"), std::string::npos);

  struct Case {
    std::string program;
    std::optional<fs::path> working_dir;
    const char* error;
  } cases[] = {
      {"tervane-no-such-program-anywhere", std::nullopt, "No such file or directory (os error 2)"},
      {(resources / "missing.exe").string(), std::nullopt, "No such file or directory (os error 2)"},
      {(resources / runner::program_x64).string(), dir.path() / "no folder", "No such file or directory (os error 2)"},
      {(dir.path() / "plain.txt").string(), std::nullopt, "Permission denied (os error 13)"},
  };
  // Written before the loop so that the last case finds a file it may not execute and gives error
  // 13; if it were missing, that would be error 2.
  ASSERT_TRUE(core::write_file_atomic(dir.path() / "plain.txt", "not a program"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    launch::ProcessCommand bad;
    bad.program = c.program;
    bad.working_dir = c.working_dir;
    auto started = launch::start_process(bad);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, c.error);
  }
}

TEST_F(FakeRunnerLaunch, RelativeProgramIsTakenFromTheLaunchersFolderAndBareNamesFromPath) {
  auto cmd = wrapped(record_setting() + " {}");
  // The path is relative to the test's own folder while the command's working folder is resources,
  // so it must be resolved against the former.
  cmd.program = fs::relative(resources / runner::program_x86).string();
  EXPECT_EQ(run(cmd), 0u);
  // A PATH setting decides where a bare name is found.
  cmd.program = std::string(runner::program_x86);
  cmd.env.set("PATH", resources.string());
  EXPECT_EQ(run(cmd), 0u);
  // The resources folder is no longer on the path, so the bare name isn't found, though the
  // working folder is still resources.
  cmd.env.set("PATH", dir.path().string());
  auto missing = launch::start_process(cmd);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

TEST(ProcessEnvironment, SettingsReplaceInheritedNamesExactly) {
  const char* inherited[] = {"HOME=/root", "PATH=/bin", "Path=/other", "UNITY_QX_LOG_DIR=/old", "HOME=/dup", nullptr};
  launch::EnvSettings settings;
  settings.set("path", "/mine");
  settings.set("UNITY_QX_LOG_DIR", "/new");
  settings.set("HOME", "/home/x");
  settings.set("EMPTY", "");
  // Names match exactly here, although EnvSettings folds case: path doesn't touch PATH or Path.
  // HOME takes the place of the first entry and the second, /dup, is dropped. Names not inherited
  // follow in list order, EMPTY before path.
  EXPECT_EQ(launch::process_environment(inherited, settings),
            (Strings{"HOME=/home/x", "PATH=/bin", "Path=/other", "UNITY_QX_LOG_DIR=/new", "EMPTY=", "path=/mine"}));
  // Removed names go by their exact spelling, every entry of them; a setting may bring one back.
  launch::EnvSettings home;
  home.set("HOME", "/home/y");
  // UNITY_QX removes only a variable of just that name, not UNITY_QX_LOG_DIR. Both HOME entries
  // are gone, so the new one is added at the end rather than in the old place.
  EXPECT_EQ(launch::process_environment(inherited, home, {"HOME", "PATH", "UNITY_QX"}),
            (Strings{"Path=/other", "UNITY_QX_LOG_DIR=/old", "HOME=/home/y"}));
}

launch::ProcessCommand shell_command(std::string script) {
  launch::ProcessCommand c;
  c.program = "/bin/sh";
  c.arguments = {"-c", std::move(script)};
  return c;
}

TEST(RunForOutput, ReadsTheOutputAndTheExitCode) {
  TestDir dir;
  // A descriptor of ours without close-on-exec, which the child must not get.
  const int ours = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  // 0 to 2 are the child's own standard streams, so a number below 3 would exist there anyway and
  // prove nothing.
  ASSERT_GE(ours, 3);
  // $$ stays the main shell's id even inside $( ), so readlink looks at the shell's input and not
  // the subshell's. The test on ours then prints leaked or closed, and exit 3 gives a code that
  // can't pass for plain success.
  auto ran = launch::run_for_output(shell_command("printf 'out %s ' \"$(readlink /proc/$$/fd/0)\"; "
                                                  "test -e /proc/$$/fd/" + std::to_string(ours) +
                                                  " && printf leaked || printf closed; echo err >&2; exit 3"),
                                    1024, std::chrono::seconds(20));
  ::close(ours);
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->exit_code, 3u);
  // Standard error is not in it; standard input is the null device.
  EXPECT_EQ(ran->output, "out /dev/null closed");

  // Exactly the bound is still fine.
  ran = launch::run_for_output(shell_command("printf 0123456789"), 10, std::chrono::seconds(20));
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->output, "0123456789");
}

TEST(RunForOutput, ProcessesThatPrintTooMuchOrRunTooLongAreEnded) {
  // The first two cases must hit the size bound long before 20 s; the others stay under it and run
  // into 300 ms. With exec the shell itself becomes yes or sleep, so ending the one started
  // process leaves no grandchild behind.
  struct Case {
    const char* script;
    std::size_t bound;
    std::chrono::milliseconds limit;
    std::string error;
  } cases[] = {
      {"printf 01234567890", 10, std::chrono::seconds(20), "the output is longer than 10 bytes"},
      {"exec yes", 100000, std::chrono::seconds(20), "the output is longer than 100000 bytes"},
      {"printf partial; exec sleep 60", 1024, std::chrono::milliseconds(300), "timed out after 300 ms"},
      // Its output is closed, but the process runs on.
      {"exec >&-; exec sleep 60", 1024, std::chrono::milliseconds(300), "timed out after 300 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const auto started = std::chrono::steady_clock::now();
    auto ran = launch::run_for_output(shell_command(c.script), c.bound, c.limit);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message, c.error);
    // Not the sleep's minute: the process was ended ...
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    // ... and waited for: this test has no child left, running or unreaped.
    int status = 0;
    // -1 asks for any child, and ECHILD says there is none; 0 would mean one still running.
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }

  launch::ProcessCommand missing;
  missing.program = "tervane-no-such-program-anywhere";
  auto ran = launch::run_for_output(missing, 1024, std::chrono::seconds(20));
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message, "No such file or directory (os error 2)");
}

TEST(Stdio, CreateFileEmptiesAndReportsFailures) {
  TestDir dir;
  // Old content is there first, so the empty file below proves the truncation.
  ASSERT_TRUE(core::write_file_atomic(dir.path() / "out.log", "old content"));
  auto file = launch::Stdio::create_file(dir.path() / "out.log");
  ASSERT_TRUE(file);
  EXPECT_GE(file->fd(), 0);
  EXPECT_EQ(text_of(dir.path() / "out.log"), "");
  auto missing = launch::Stdio::create_file(dir.path() / "none" / "out.log");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

}  // namespace
