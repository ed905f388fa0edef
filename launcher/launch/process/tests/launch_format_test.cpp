/*
 * Tests how a launch profile's command text is turned into the command to start, and how that
 * command is shown with its session cookie hidden. The tests go from the parser and token
 * expansion, through Windows quoting and the masked display line, to picking a profile from the
 * application state. Variables come from test_env rather than the process, except in the test of
 * the default lookup.
 */
#include "launch/launch_format.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/file_write.hpp"
#include "launch/runner_contract.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/test_dir.hpp"

namespace {

using launch::EnvSetting;
using launch::ProcessCommand;
using Strings = std::vector<std::string>;
using Settings = std::vector<EnvSetting>;

// A runner command whose program and arguments hold everything the parser treats specially.
ProcessCommand sample_runner() {
  ProcessCommand c;
  c.program = "/res dir/qxrunner64.exe";
  // Quotes, {X}, a=b and the empty string would change if the parser read the runner's arguments
  // as format text. The expected lists hold them untouched, so they must not go through splitting
  // or expansion.
  c.arguments = {"-m", "http://127.0.0.1/main.unity3d", "-n", "My {X} \"Server\" it's a=b", "--x=1", "{}", ""};
  c.env.set("UNITY_QX_PREFS_FILE", "/data/player_prefs.upp");
  c.env.set("UNITY_QX_CACHE_DIR", "/cache/v1");
  c.working_dir = "/res dir";
  return c;
}

std::optional<std::string> test_env(std::string_view name) {
  // Y holds {Z} and Z is set, so expanding a value a second time would show as "never" instead of
  // {Z}.
  static const std::map<std::string, std::string, std::less<>> vars = {
      {"X", "1"}, {"Y", "{Z}"}, {"SPACE", "a b"}, {"Z", "never"}};
  auto it = vars.find(name);
  if (it == vars.end()) return std::nullopt;
  return it->second;
}

// "<runner>" in an expected list stands for the runner's program followed by its arguments.
Strings expand_runner(const Strings& list) {
  const auto r = sample_runner();
  Strings out;
  for (const auto& s : list) {
    if (s == "<runner>") {
      out.push_back(r.program);
      out.insert(out.end(), r.arguments.begin(), r.arguments.end());
    } else {
      out.push_back(s);
    }
  }
  return out;
}

// Goes through set so that the result has the list's order and first-spelling rule:
// unity_qx_prefs_file=/mine replaces the value but keeps the name UNITY_QX_PREFS_FILE.
Settings runner_env_plus(Settings extra) {
  auto env = sample_runner().env;
  for (auto& s : extra) env.set(s.name, s.value);
  return env.list();
}

TEST(ParseLaunchFormat, Cases) {
  struct Case {
    std::string format;
    Strings command;  // program, then arguments; empty when the parse fails
    Settings extra_env = {};
    std::string error = {};
  };
  const std::string missing = "Invalid launch format string: missing {}";
  const std::string standalone = "Invalid launch format string: {} must be a standalone argument";
  const std::string unclosed = "Invalid launch format string: unclosed quote";
  // A name=value token is a setting on either side of {}, and the last value wins: A=1 then A=2
  // gives 2. With an empty or blank name (=y, " "=v) or a leading dash (-D=1) it stays an
  // argument. Blanks, \n and \r\n part tokens, while a lone tab or \r stays inside. A backslash
  // escapes a double quote except within single quotes; the other backslashes here are kept. A
  // quoted {} still counts, but one joined to other text fails.
  const Case cases[] = {
      {"{}", {"<runner>"}},
      {"", {}, {}, missing},
      {"    ", {}, {}, missing},
      {"FOO=bar", {}, {}, missing},
      {"wrap {}", {"wrap", "<runner>"}},
      {"  wrap   {}  ", {"wrap", "<runner>"}},
      {"FOO=-x {} --full", {"<runner>", "--full"}, {{"FOO", "-x"}}},
      {"{} FOO=bar", {"<runner>"}, {{"FOO", "bar"}}},
      {"{} --x=1 =y", {"<runner>", "--x=1", "=y"}},
      {"env {} {}", {"env", "<runner>", "<runner>"}},
      {"'{}'", {"<runner>"}},
      {"\"{}\"", {"<runner>"}},
      {"\"{}\"x", {}, {}, standalone},
      {"{}{}", {}, {}, standalone},
      {"run {}x", {}, {}, standalone},
      {"x \"a b\" {}", {"x", "a b", "<runner>"}},
      {"a\"b c\"d {}", {"ab cd", "<runner>"}},
      {"x \"\" '' {}", {"x", "", "", "<runner>"}},
      {"a\\\"b {}", {"a\"b", "<runner>"}},
      {"'a\\\"b' {}", {"a\\\"b", "<runner>"}},
      {"\"a\\\"b\" {}", {"a\"b", "<runner>"}},
      {"\"it's\" 'say \"hi\"' {}", {"it's", "say \"hi\"", "<runner>"}},
      {"D:\\Tools\\run.exe {} a\\b c\\", {"D:\\Tools\\run.exe", "<runner>", "a\\b", "c\\"}},
      {"\xE2\x80\x9C" "a b" "\xE2\x80\x9D {}", {"a b", "<runner>"}},
      {"\xE2\x80\x9E" "a b" "\xE2\x80\x9F {}", {"a b", "<runner>"}},
      {"\xE2\x80\x98" "c d" "\xE2\x80\x99 {}", {"c d", "<runner>"}},
      {"\xE2\x80\x9A" "c d" "\xE2\x80\x9B {}", {"c d", "<runner>"}},
      {"wrap\n{}", {"wrap", "<runner>"}},
      {"wrap\r\n{}\r\n--x", {"wrap", "<runner>", "--x"}},
      {"a\tb {} c\rd", {"a\tb", "<runner>", "c\rd"}},
      {"\"abc {}", {}, {}, unclosed},
      {"'abc {}", {}, {}, unclosed},
      {"{} \"a'b", {}, {}, unclosed},
      {"pre{X}post {}", {"pre1post", "<runner>"}},
      {"{X}{X}-{SPACE} {}", {"11-a b", "<runner>"}},
      {"pre{NOPE}post {}", {}, {}, "Environment variable NOPE not set"},
      {"a{ b} {", {}, {}, missing},
      {"a{ b} { } {}", {"a{", "b}", "{", "}", "<runner>"}},
      {"{Y} {}", {"{Z}", "<runner>"}},
      {"\"{SP ACE}\" {}", {}, {}, "Environment variable SP ACE not set"},
      {"A=1 {} A=2 B=x=y C=", {"<runner>"}, {{"A", "2"}, {"B", "x=y"}, {"C", ""}}},
      {"'A '=v {}", {"<runner>"}, {{"A ", "v"}}},
      {"\" \"=v {}", {" =v", "<runner>"}},
      {"-D=1 {}", {"-D=1", "<runner>"}},
      {"V={X} {}", {"<runner>"}, {{"V", "1"}}},
      {"unity_qx_prefs_file=/mine {}", {"<runner>"}, {{"UNITY_QX_PREFS_FILE", "/mine"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    auto got = launch::parse_launch_format(sample_runner(), c.format, test_env);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message;
    // Program and arguments are joined because {} may stand first: for "{} --x=1 =y" the runner's
    // program is the program, for "wrap {}" it is the first argument.
    Strings all{got->program};
    all.insert(all.end(), got->arguments.begin(), got->arguments.end());
    EXPECT_EQ(all, expand_runner(c.command));
    EXPECT_EQ(got->env.list(), runner_env_plus(c.extra_env));
    EXPECT_EQ(got->working_dir, sample_runner().working_dir);
  }
}

TEST(ParseLaunchFormat, StreamsOfTheRunnerAreNotCarriedOver) {
  TestDir dir;
  auto runner = sample_runner();
  auto out = launch::Stdio::create_file(dir.path() / "out.log");
  ASSERT_TRUE(out) << out.error().message;
  runner.stdout_target = *out;
  // The input is set to inherit so that the null input expected below can't be a copy of the
  // runner's.
  runner.stdin_target = launch::Stdio::inherit();
  auto got = launch::parse_launch_format(runner, "{}", test_env);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->stdout_target.is_inherit());
  EXPECT_TRUE(got->stdin_target.is_null());
}

TEST(EnvSettings, CaseInsensitiveOrderLastValueFirstSpelling) {
  launch::EnvSettings env;
  env.set("b", "1");
  env.set("A", "2");
  env.set("_x", "3");
  env.set("B", "4");
  env.set("a2", "5");
  // Sorted by upper-cased name: A before a2 as the shorter prefix, and _x last because '_' follows
  // 'Z'. Setting B changes the value of b but not its spelling.
  EXPECT_EQ(env.list(), (Settings{{"A", "2"}, {"a2", "5"}, {"b", "4"}, {"_x", "3"}}));
  ASSERT_NE(env.find("_X"), nullptr);
  EXPECT_EQ(*env.find("_X"), "3");
  EXPECT_EQ(env.find("c"), nullptr);
}

TEST(ExpandLaunchToken, Cases) {
  // A name runs from the first { to the next }, so {{X} asks for a variable called {X. Braces that
  // don't form a pair stay as text: }{X}{ becomes }1{.
  struct Case {
    const char* token;
    const char* result;  // null: fails with error
    const char* error;
  } cases[] = {
      {"plain", "plain", nullptr},
      {"", "", nullptr},
      {"}{X}{", "}1{", nullptr},
      {"{{X}", nullptr, "Environment variable {X not set"},
      {"x{}", nullptr, "Invalid launch format string: {} must be a standalone argument"},
      {"{Y}{X}", "{Z}1", nullptr},
      {"{Missing}", nullptr, "Environment variable Missing not set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    auto got = launch::expand_launch_token(c.token, test_env);
    if (c.result) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, c.result);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.error);
    }
  }
}

TEST(ExpandLaunchToken, ReadsTheLaunchersEnvironmentByDefault) {
  // PATH is set for every test process; an unset name fails.
  auto path = launch::expand_launch_token("<{PATH}>");
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, "<" + std::string(std::getenv("PATH")) + ">");
  auto missing = launch::expand_launch_token("{TERVANE_TEST_SURELY_UNSET_NAME}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Environment variable TERVANE_TEST_SURELY_UNSET_NAME not set");
}

TEST(QuoteWindowsArg, Cases) {
  struct Case {
    const char* arg;
    const char* quoted;
  } cases[] = {
      {"", "\"\""},
      {"abc", "\"abc\""},
      {"a b", "\"a b\""},
      {"a\"b", "\"a\\\"b\""},
      {"D:\\a b\\", "\"D:\\a b\"\\"},
      {"x\\\\", "\"x\"\\\\"},
      {"\\", "\"\"\\"},
      {"a\\\"", "\"a\\\\\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(launch::quote_windows_arg(c.arg), c.quoted) << c.arg;
}

TEST(FormatLaunchCommand, DisplayLine) {
  ProcessCommand c;
  c.program = "/opt/run";
  // An empty argument, blanks or either kind of quote bring quotes around it, while ends\, {} and
  // a=b stay bare. The program is quoted even without need.
  c.arguments = {"plain", "", "ends\\", "D:\\a b\\", "say \"hi\"", "it's", "{}", "a=b"};
  c.env.set("b", "2");
  c.env.set("A", "x y");
  EXPECT_EQ(launch::format_launch_command(c, false),
            R"("/opt/run" plain "" ends\ "D:\a b"\ "say \"hi\"" "it's" {} a=b)");
  // With the environment, each setting gets its own line after a tab, in list order, so A comes
  // before b although b was set first.
  EXPECT_EQ(launch::format_launch_command(c, true),
            std::string(R"("/opt/run" plain "" ends\ "D:\a b"\ "say \"hi\"" "it's" {} a=b)") + "\n\tA=x y\n\tb=2");

  ProcessCommand bad;
  bad.program = "/opt/\xFF";
  // The byte 0xFF is never valid in UTF-8 and is shown as U+FFFD (EF BF BD). With no settings,
  // asking for the environment adds nothing.
  EXPECT_EQ(launch::format_launch_command(bad, true), "\"/opt/\xEF\xBF\xBD\"");
}

TEST(FormatLaunchCommand, EveryArgumentAfterDashTIsHidden) {
  ProcessCommand c;
  c.program = "qxrunner64.exe";
  // The closing -t has nothing after it to hide, so it stays bare. The match is on the whole
  // argument and its case, which is why -tx and -T hide nothing below.
  c.arguments = {"-t", "s3cr3t", "-u", "ann", "-t", "two words", "-t"};
  EXPECT_EQ(launch::format_launch_command(c, false), R"("qxrunner64.exe" -t *** -u ann -t *** -t)");
  c.arguments = {"-tx", "-T", "y"};
  EXPECT_EQ(launch::format_launch_command(c, false), R"("qxrunner64.exe" -tx -T y)");
}

TEST(MaskSessionCookie, TextRule) {
  // This rule sees only text: after "-t " it hides up to the next blank. With two blanks there is
  // nothing between them to hide, and bob-t matches because what comes before the dash doesn't
  // count.
  struct Case {
    const char* line;
    const char* masked;
  } cases[] = {
      {"\"r\" -t abc -e host", "\"r\" -t *** -e host"},
      {"\"r\" -u bob -e host", "\"r\" -u bob -e host"},
      {"\"r\" -t", "\"r\" -t"},
      {"\"r\" -t ", "\"r\" -t "},
      {"\"r\" -t  abc", "\"r\" -t  abc"},
      {"\"r\" -tabc", "\"r\" -tabc"},
      {"-t a -t b\n\tX=1", "-t *** -t ***\n\tX=1"},
      {"bob-t abc", "bob-t ***"},
  };
  for (const auto& c : cases) EXPECT_EQ(launch::mask_session_cookie(c.line), c.masked) << c.line;
}

TEST(MaskSessionCookie, DisplayLinesNeverShowTheCookie) {
  struct Case {
    Strings args;
    const char* cookie;
    const char* line;  // masked display line without the environment
  } cases[] = {
      {{"-u", "bob", "-t", "c00kie", "-e", "h"}, "c00kie", R"("/r" -u bob -t *** -e h)"},
      // A user name ending in "-t" would make the text rule mask the wrong element.
      {{"-u", "bob-t", "-t", "c00kie", "-e", "h"}, "c00kie", R"("/r" -u bob-t *** *** -e h)"},
      // A cookie with a blank: the text rule alone would show its second half.
      {{"-t", "c00 kie", "-e", "h"}, "kie", R"("/r" -t *** -e h)"},
      {{"-t", "a\"b c00kie\\"}, "c00kie", R"("/r" -t ***)"},
      {{"-t", ""}, "\"\"", R"("/r" -t ***)"},
      {{"-t", "-t", "c00kie"}, "c00kie", R"("/r" -t *** ***)"},
  };
  for (const auto& c : cases) {
    ProcessCommand cmd;
    cmd.program = "/r";
    cmd.arguments = c.args;
    // The formatter hides by argument, and the text rule then runs over its result. For bob-t the
    // first gives -u bob-t -t *** -e h, and the second takes the -t after bob-t for a value,
    // giving bob-t *** ***. In -t -t c00kie the formatter must look at the arguments themselves,
    // not at the *** already written.
    const auto line = launch::mask_session_cookie(launch::format_launch_command(cmd, false));
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(line.find(c.cookie), std::string::npos) << line;
  }
}

TEST(LogLaunchCommand, DebugRecordMaskedWithEnvironment) {
  test_support::LogCapture log("gravlin::util");
  ProcessCommand cmd;
  cmd.program = "/res/qxrunner64.exe";
  cmd.arguments = {"-u", "bob", "-t", "secret value", "-l", "/logs/qxrunner.log"};
  cmd.env.set("UNITY_QX_CACHE_DIR", "/c");
  launch::log_launch_command(cmd);
  EXPECT_EQ(log.count(spdlog::level::debug,
                      "Launching game: \"/res/qxrunner64.exe\" -u bob -t *** -l /logs/qxrunner.log\n\tUNITY_QX_CACHE_DIR=/c"),
            1u);
}

class ApplyLaunchProfile : public ::testing::Test {
 protected:
  TestDir dir;
  state::AppStatics paths;
  state::AppState app;
  void SetUp() override {
    paths.app_data_dir = dir.path() / "data";
    paths.compat_data_dir = dir.path() / "compat";
  }
};

TEST_F(ApplyLaunchProfile, NoProfilesLoadsAndSavesThePresets) {
  auto got = launch::apply_launch_profile(app, paths, sample_runner(), test_env);
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(app.launch_profiles.size(), 1u);
  EXPECT_EQ(app.launch_profiles[0].name, "Native");
  // The loaded preset also becomes the chosen one; its uuid must be the one saved, or the choice
  // would point at nothing when the profiles are read again.
  EXPECT_EQ(app.config.game.launch_profile, app.launch_profiles[0].uuid);
  EXPECT_TRUE(app.config_writable);
  EXPECT_EQ(got->program, sample_runner().program);
  EXPECT_EQ(got->arguments, sample_runner().arguments);
  EXPECT_EQ(got->env, sample_runner().env);
  auto saved = core::read_file(state::launch_profiles_path(paths));
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_NE(saved->find(app.launch_profiles[0].uuid.to_string()), std::string::npos);
}

TEST_F(ApplyLaunchProfile, ChosenProfileWrapsAndUnknownOneFails) {
  auto user = state::new_launch_profile("Wine", "WINEDEBUG=-all wine {} --windowed");
  // The wanted profile is second, so the choice must go by uuid and not by position.
  app.launch_profiles = {state::new_preset_profile("Native", "{}", std::nullopt), user};
  app.config.game.launch_profile = user.uuid;
  auto got = launch::apply_launch_profile(app, paths, sample_runner(), test_env);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->program, "wine");
  EXPECT_EQ(got->arguments.back(), "--windowed");
  ASSERT_NE(got->env.find("WINEDEBUG"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(state::launch_profiles_path(paths)));  // nothing to save

  auto unknown = core::Uuid::random_v4();
  // An unknown uuid is an error; there is no fall-back to the first profile.
  app.config.game.launch_profile = unknown;
  auto missing = launch::apply_launch_profile(app, paths, sample_runner(), test_env);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Launch profile '" + unknown.to_string() + "' not found");

  // Editing the command keeps the uuid, so the profile is found and the parser's own error comes
  // through unchanged.
  app.launch_profiles[1].command = "wine";
  app.config.game.launch_profile = user.uuid;
  auto bad = launch::apply_launch_profile(app, paths, sample_runner(), test_env);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Invalid launch format string: missing {}");
}

}  // namespace
