/*
 * Checks how settings are read from JSON and written back. Most tests hand a text to parse_config
 * together with a fixed AppStatics, which supplies the default cache paths, then compare the
 * resulting Config field by field or as a whole. Others read through an already parsed document
 * with config_from_json_value, or write with config_to_json and config_to_pretty_json and compare
 * the exact text. Two kinds of default run through the tests: those for keys missing from a file,
 * which leave the theme unset, and the reset defaults, which set it. A result is asserted before
 * it is dereferenced, so a failed read ends the test with its message.
 */
#include "state/settings.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "core/json.hpp"

namespace fs = std::filesystem;
using namespace state;

namespace {

// Fixed folders, so that expected paths can be written out literally. qx_cache_dir becomes the
// default game_cache_path and offline_cache_dir the default offline_cache_path.
AppStatics test_paths() {
  AppStatics p;
  p.qx_cache_dir = "/home/user/.local/share/TervaneLauncher/qxcache";
  p.offline_cache_dir = "/home/user/.local/share/TervaneLauncher/offline_cache";
  return p;
}

// Opens in binary mode so that line endings reach the comparison unchanged. A file that can't be
// opened gives an empty string, not an error, so callers must notice that themselves.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Splices both halves in as they are, so each argument must already be JSON. Two "{}" arguments
// give {"launcher": {}, "game": {}}, the smallest object form that reads, since neither half may
// be missing.
std::string config_text(const std::string& launcher, const std::string& game) {
  return R"({"launcher": )" + launcher + R"(, "game": )" + game + "}";
}

// What a file with two empty halves reads as: the reset defaults with the theme taken away. The
// theme has to be cleared because a missing key means no theme, while default_launcher_settings
// sets one.
Config defaults() { return Config{[] {
                                    LauncherSettings s = default_launcher_settings(test_paths());
                                    s.theme.reset();
                                    return s;
                                  }(),
                                  default_game_settings()}; }

// The one identifier that the spellings below must all read as: upper case, in braces, with a URN
// prefix, or without dashes. The literal has to stay valid, as the parse result is dereferenced
// during static initialization.
const core::Uuid upper_uuid = *core::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");

}  // namespace

// Pins each default one by one and then the exact compact text, so a changed default, key name or
// key order shows up here.
TEST(Settings, EmptyHalvesReadAsTheMissingDefaults) {
  auto c = parse_config(config_text("{}", "{}"), test_paths());
  ASSERT_TRUE(c) << c.error().message;
  const LauncherSettings& l = c->launcher;
  EXPECT_TRUE(l.check_for_updates);
  EXPECT_EQ(l.release_channel, ReleaseChannel::release);
  EXPECT_TRUE(l.discord_integration);
  // Unset, not LauncherTheme::tervane: this is the single launcher field where a missing key and a
  // settings reset give different results.
  EXPECT_FALSE(l.theme);
  EXPECT_TRUE(l.use_offline_caches);
  EXPECT_FALSE(l.verify_offline_caches);
  EXPECT_TRUE(l.delete_old_game_caches);
  EXPECT_EQ(l.launch_behavior, LaunchBehavior::hide);
  // The two paths have no constant default. They come from the AppStatics passed to parse_config,
  // so a caller with other folders gets other values.
  EXPECT_EQ(l.game_cache_path, "/home/user/.local/share/TervaneLauncher/qxcache");
  EXPECT_EQ(l.offline_cache_path, "/home/user/.local/share/TervaneLauncher/offline_cache");
  EXPECT_TRUE(l.proxy_asset_downloads);
  EXPECT_TRUE(l.enable_easter_eggs);
  EXPECT_EQ(l.language, "en");

  const GameSettings& g = c->game;
  EXPECT_EQ(g.graphics_api, GraphicsApi::dx9);
  EXPECT_EQ(g.fps_fix, FpsFix::turned_on());
  EXPECT_FALSE(g.window_size);
  EXPECT_FALSE(g.launch_command);
  EXPECT_TRUE(g.launch_profile.is_nil());
  EXPECT_EQ(g.web_player_architecture, WebPlayerArchitecture::x64);
  EXPECT_TRUE(g.native_resolution);
  EXPECT_FALSE(g.reshade);
  EXPECT_FALSE(g.reshade_depth);
  EXPECT_EQ(g.graphics_quality, GraphicsQuality::high);
  // Catches a game field that has no expectation of its own above. The game half can be compared
  // whole because its missing defaults and its reset defaults are the same.
  EXPECT_EQ(g, default_game_settings());

  // Written back: twelve launcher keys (no theme), eight game keys (no window size, no command).
  EXPECT_EQ(config_to_json(*c),
            R"({"launcher":{"check_for_updates":true,"release_channel":"release","discord_integration":true,)"
            R"("use_offline_caches":true,"verify_offline_caches":false,"delete_old_game_caches":true,)"
            R"("launch_behavior":"hide","game_cache_path":"/home/user/.local/share/TervaneLauncher/qxcache",)"
            R"("offline_cache_path":"/home/user/.local/share/TervaneLauncher/offline_cache",)"
            R"("proxy_asset_downloads":true,"enable_easter_eggs":true,"language":"en"},)"
            R"("game":{"graphics_api":"dx9","fps_fix":"on","launch_profile":"00000000-0000-0000-0000-000000000000",)"
            R"("web_player_architecture":"x64","native_resolution":true,"reshade":false,"reshade_depth":false,)"
            R"("graphics_quality":"high"}})");
}

TEST(Settings, ResetDefaultsCarryTheThemeAndThePathsRecord) {
  AppStatics p = test_paths();
  p.qx_cache_dir = "/data/\xff\xfe/qxcache";  // bytes that are not UTF-8
  // Built directly from the paths record, with no JSON involved, so this shows what a reset gives
  // before anything is written or read.
  LauncherSettings s = default_launcher_settings(p);
  EXPECT_EQ(s.theme, LauncherTheme::tervane);
  // Each invalid byte is replaced separately by U+FFFD, which is EF BF BD in UTF-8. Two bad bytes
  // therefore become two replacement characters, six bytes, and the path can be stored as JSON
  // text.
  EXPECT_EQ(s.game_cache_path, "/data/\xEF\xBF\xBD\xEF\xBF\xBD/qxcache");
  EXPECT_EQ(s.offline_cache_path, default_offline_cache_path(p));
  EXPECT_EQ(default_language(), "en");
  // A theme that is set is written between discord_integration and use_offline_caches. Searching
  // for the neighbours along with it checks the position as well as the presence of the key.
  auto written = config_to_json(Config{s, default_game_settings()});
  EXPECT_NE(written.find(R"("discord_integration":true,"theme":"tervane","use_offline_caches")"), std::string::npos)
      << written;
}

TEST(Settings, ShippedDefaultFileIsTheResetDefaults) {
  // STATE_TEST_DEFAULTS names the folder of the shipped file. Were the file absent, read_bytes
  // would return an empty string and the assertion below would stop the test with a parse error.
  auto c = parse_config(read_bytes(fs::path(STATE_TEST_DEFAULTS) / "config.json"), test_paths());
  ASSERT_TRUE(c) << c.error().message;
  // The shipped file has to name its theme: left out, it would read as unset and differ from the
  // reset defaults. The parentheses around Config{...} keep its comma from splitting the macro
  // arguments.
  EXPECT_EQ(*c, (Config{default_launcher_settings(test_paths()), default_game_settings()}));
}

// Enumerations other than the theme fall back to their default when the name is unknown: "beta"
// reads as release, "minimize" as hide, "opengl" as dx9. Names are case-sensitive, so "DX12" is
// unknown too. Each choice can also be given as an object with a single key, such as {"vulkan":
// null}.
TEST(Settings, LenientReadsAndOptionalForms) {
  struct Case {
    std::string launcher;
    std::string game;
    // Run on the parsed Config. A failed expectation inside the lambda reports the lambda's own
    // source position, which identifies the case.
    std::function<void(const Config&)> check;
  };
  // Each row fills only the half it is about and leaves the other as "{}", so the untouched half
  // takes its defaults and can't make the read fail.
  const Case cases[] = {
      {R"({"theme": null})", "{}", [](const Config& c) { EXPECT_FALSE(c.launcher.theme); }},
      {R"({"theme": "morvent_light"})", "{}",
       [](const Config& c) { EXPECT_EQ(c.launcher.theme, LauncherTheme::morvent_light); }},
      {R"({"theme": {"morvent_dark": null}})", "{}",
       [](const Config& c) { EXPECT_EQ(c.launcher.theme, LauncherTheme::morvent_dark); }},
      {R"({"release_channel": "pre_release"})", "{}",
       [](const Config& c) {
         // Both pre_release and prerelease are accepted, but only prerelease is written, so a file
         // with the first spelling changes when it is saved.
         EXPECT_EQ(c.launcher.release_channel, ReleaseChannel::prerelease);
         EXPECT_NE(config_to_json(c).find(R"("release_channel":"prerelease")"), std::string::npos);
       }},
      {R"({"release_channel": "beta"})", "{}",
       [](const Config& c) { EXPECT_EQ(c.launcher.release_channel, ReleaseChannel::release); }},
      {R"({"release_channel": {"prerelease": null}})", "{}",
       [](const Config& c) { EXPECT_EQ(c.launcher.release_channel, ReleaseChannel::prerelease); }},
      {R"({"launch_behavior": "minimize"})", "{}",
       [](const Config& c) { EXPECT_EQ(c.launcher.launch_behavior, LaunchBehavior::hide); }},
      {R"({"launch_behavior": {"quit": null}})", "{}",
       [](const Config& c) { EXPECT_EQ(c.launcher.launch_behavior, LaunchBehavior::quit); }},
      {R"({"launch_behavior": "stay_open"})", "{}",
       [](const Config& c) { EXPECT_EQ(c.launcher.launch_behavior, LaunchBehavior::stay_open); }},
      {R"({"launch_behavior": {"Quit": null}})", "{}",
       [](const Config& c) { EXPECT_EQ(c.launcher.launch_behavior, LaunchBehavior::hide); }},
      {R"({"game_cache_path": "", "offline_cache_path": "D:\\offline", "language": "he"})", "{}",
       [](const Config& c) {
         // An empty string counts as a value. Only an absent key brings in the default path, and
         // null is refused for this field.
         EXPECT_EQ(c.launcher.game_cache_path, "");  // as given, not replaced by the default
         EXPECT_EQ(c.launcher.offline_cache_path, "D:\\offline");
         EXPECT_EQ(c.launcher.language, "he");
       }},
      {R"({"unknown": {"deep": [1, null, {"x": "y"}]}, "Theme": "light", "check_for_updates": false})", "{}",
       [](const Config& c) {
         // Unknown keys are skipped along with whatever is nested in them, and the known key after
         // them still takes effect.
         EXPECT_FALSE(c.launcher.check_for_updates);
         // Keys are case-sensitive, so "Theme" is just another unknown key. Its value "light"
         // would be an error under "theme", yet here it is never judged.
         EXPECT_FALSE(c.launcher.theme);
       }},
      {"{}", R"({"graphics_api": "dx12"})",
       [](const Config& c) { EXPECT_EQ(c.game.graphics_api, GraphicsApi::dx12); }},
      {"{}", R"({"graphics_api": "DX12"})",
       [](const Config& c) { EXPECT_EQ(c.game.graphics_api, GraphicsApi::dx9); }},
      {"{}", R"({"graphics_api": "opengl"})",
       [](const Config& c) { EXPECT_EQ(c.game.graphics_api, GraphicsApi::dx9); }},
      {"{}", R"({"graphics_api": {"vulkan": null}})",
       [](const Config& c) { EXPECT_EQ(c.game.graphics_api, GraphicsApi::vulkan); }},
      {"{}", R"({"fps_fix": "off"})", [](const Config& c) { EXPECT_EQ(c.game.fps_fix, FpsFix::turned_off()); }},
      {"{}", R"({"fps_fix": "unlimited"})", [](const Config& c) { EXPECT_EQ(c.game.fps_fix, FpsFix::turned_on()); }},
      {"{}", R"({"fps_fix": {"off": null}})", [](const Config& c) { EXPECT_EQ(c.game.fps_fix, FpsFix::turned_off()); }},
      {"{}", R"({"fps_fix": {"on_with_limiter": 60}})",
       [](const Config& c) {
         // The limiter is the one fps_fix choice that carries a number, so it exists only in the
         // object form. The number must fit 32 unsigned bits: 4294967295 still reads, as the next
         // row shows, while 4294967296 is refused.
         EXPECT_EQ(c.game.fps_fix, FpsFix::with_limiter(60));
         EXPECT_NE(config_to_json(c).find(R"("fps_fix":{"on_with_limiter":60})"), std::string::npos);
       }},
      {"{}", R"({"fps_fix": {"on_with_limiter": 4294967295}})",
       [](const Config& c) { EXPECT_EQ(c.game.fps_fix, FpsFix::with_limiter(4294967295u)); }},
      {"{}", R"({"web_player_architecture": "arm64"})",
       [](const Config& c) { EXPECT_EQ(c.game.web_player_architecture, WebPlayerArchitecture::x64); }},
      {"{}", R"({"web_player_architecture": "x86"})",
       [](const Config& c) { EXPECT_EQ(c.game.web_player_architecture, WebPlayerArchitecture::x86); }},
      {"{}", R"({"graphics_quality": "low"})",
       [](const Config& c) { EXPECT_EQ(c.game.graphics_quality, GraphicsQuality::high); }},
      {"{}", R"({"graphics_quality": "original"})",
       [](const Config& c) { EXPECT_EQ(c.game.graphics_quality, GraphicsQuality::original); }},
      {"{}", R"({"window_size": null})",
       [](const Config& c) {
         // Null and a missing key both mean no window size, and an unset size is left out on
         // writing instead of being stored as null.
         EXPECT_FALSE(c.game.window_size);
         EXPECT_EQ(config_to_json(c).find("window_size"), std::string::npos);
       }},
      {"{}", R"({"window_size": [800, 600]})",
       [](const Config& c) { EXPECT_EQ(c.game.window_size, (WindowSize{800, 600})); }},
      {"{}", R"({"window_size": {"height": 0, "depth": 3, "width": 4294967295}})",
       [](const Config& c) { EXPECT_EQ(c.game.window_size, (WindowSize{4294967295u, 0})); }},
      {"{}", R"({"launch_command": ""})",
       [](const Config& c) {
         // The empty command stays distinct from an unset one in memory, but either way the
         // written text has no launch_command key.
         EXPECT_EQ(c.game.launch_command, "");
         EXPECT_EQ(config_to_json(c).find("launch_command"), std::string::npos);
       }},
      {"{}", R"({"launch_command": null})", [](const Config& c) { EXPECT_FALSE(c.game.launch_command); }},
      {"{}", R"({"launch_profile": "0F8FAD5B-D9CB-469F-A165-70867728950E"})",
       [](const Config& c) {
         // Reading takes several spellings of an identifier, whereas writing gives just the
         // lower-case form with dashes. An upper-case file is thus normalized on its first save.
         EXPECT_EQ(c.game.launch_profile, upper_uuid);
         EXPECT_NE(config_to_json(c).find(R"("launch_profile":"0f8fad5b-d9cb-469f-a165-70867728950e")"),
                   std::string::npos);
       }},
      {"{}", R"({"launch_profile": "{0f8fad5b-d9cb-469f-a165-70867728950e}"})",
       [](const Config& c) { EXPECT_EQ(c.game.launch_profile, upper_uuid); }},
      {"{}", R"({"launch_profile": "URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e"})",
       [](const Config& c) { EXPECT_EQ(c.game.launch_profile, upper_uuid); }},
      {"{}", R"({"launch_profile": "0f8fad5bd9cb469fa16570867728950E"})",
       [](const Config& c) { EXPECT_EQ(c.game.launch_profile, upper_uuid); }},
      {"{}", R"({"Reshade": true, "reshade_depth": true})",
       [](const Config& c) {
         // "Reshade" with a capital is an unknown key, so reshade keeps its default false while
         // the correctly spelled reshade_depth next to it is taken.
         EXPECT_FALSE(c.game.reshade);
         EXPECT_TRUE(c.game.reshade_depth);
       }},
  };
  for (const auto& c : cases) {
    std::string text = config_text(c.launcher, c.game);
    auto config = parse_config(text, test_paths());
    // Must stop the test before the dereference below. The full text is printed because the row
    // alone holds only the two halves.
    ASSERT_TRUE(config) << text << ": " << config.error().message;
    c.check(*config);
  }
}

TEST(Settings, TopLevelKeysInAnyOrderUnknownOnesIgnoredWhitespaceAfter) {
  // The game half comes first and the text ends in whitespace, including a carriage return and a
  // tab. Anything else after the closing brace is an error, as the "trailing characters" cases in
  // the next test show.
  auto c = parse_config(" \n{\"extra\": [true], \"game\": {\"reshade\": true}, \"launcher\": {\"language\": \"he\"}}\r\n\t ",
                        test_paths());
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_TRUE(c->game.reshade);
  EXPECT_EQ(c->launcher.language, "he");
  // Searching backwards from position 0 can match only at the start, so this is a starts-with
  // check: writing puts launcher first, whatever order was read.
  EXPECT_EQ(config_to_json(*c).rfind(R"({"launcher":{)", 0), 0u);
}

// One bad value fails the whole read, and no partly filled Config comes back. An unknown theme is
// among these errors, unlike an unknown name in the other enumerations. Those are lenient only
// about the name: a wrong JSON type, a missing payload or a repeated key still fails.
TEST(Settings, TextFaultsMakeTheWholeFileUnreadable) {
  struct Case {
    std::string text;
    // The whole message including its position. For a bad string the column is that of its closing
    // quote, for a missing field that of the closing brace, and for trailing characters that of
    // the first surplus one.
    std::string error;
  };
  // Kept apart because a one-line and a multi-line text share it and differ only in the position
  // appended.
  const std::string light =
      "unknown variant `light`, expected one of `tervane`, `morvent_dark`, `morvent_light`";
  const Case cases[] = {
      {R"({"launcher": {"theme": "light"}, "game": {}})", light + " at line 1 column 30"},
      {"{\n  \"launcher\": {\n    \"theme\": \"light\"\n  },\n  \"game\": {}\n}", light + " at line 3 column 20"},
      {R"({"launcher": {"theme": "Tervane"}, "game": {}})",
       "unknown variant `Tervane`, expected one of `tervane`, `morvent_dark`, `morvent_light` at line 1 column 32"},
      {R"({"launcher": {"check_for_updates": null}, "game": {}})",
       "invalid type: null, expected a boolean at line 1 column 39"},
      {R"({"launcher": {"check_for_updates": "true"}, "game": {}})",
       "invalid type: string \"true\", expected a boolean at line 1 column 41"},
      {R"({"launcher": {"game_cache_path": null}, "game": {}})",
       "invalid type: null, expected a string at line 1 column 37"},
      {R"({"launcher": {"language": 5}, "game": {}})", "invalid type: integer `5`, expected a string at line 1 column 27"},
      {R"({"launcher": {"release_channel": 5}, "game": {}})", "expected value at line 1 column 34"},
      {R"({"launcher": {"theme": "tervane", "theme": "tervane"}, "game": {}})",
       "duplicate field `theme` at line 1 column 41"},
      {R"({"launcher": {}, "launcher": {}, "game": {}})", "duplicate field `launcher` at line 1 column 27"},
      {R"({"launcher": {}, "game": {"reshade": true, "reshade": false}})",
       "duplicate field `reshade` at line 1 column 52"},
      {R"({"launcher": {}, "game": {"fps_fix": "on", "fps_fix": "on"}})",
       "duplicate field `fps_fix` at line 1 column 52"},
      {R"({"launcher": {}})", "missing field `game` at line 1 column 16"},
      {R"({"game": {}})", "missing field `launcher` at line 1 column 12"},
      {R"({})", "missing field `launcher` at line 1 column 2"},
      {R"({"launcher": {}, "game": {"fps_fix": "on_with_limiter"}})",
       "invalid type: unit variant, expected newtype variant at line 1 column 55"},
      {R"({"launcher": {}, "game": {"fps_fix": {"on_with_limiter": -1}}})",
       "invalid value: integer `-1`, expected u32 at line 1 column 59"},
      {R"({"launcher": {}, "game": {"fps_fix": {"on_with_limiter": 4294967296}}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 67"},
      {R"({"launcher": {}, "game": {"fps_fix": {"on_with_limiter": 1.5}}})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 60"},
      {R"({"launcher": {}, "game": {"fps_fix": {"on_with_limiter": null}}})",
       "invalid type: null, expected u32 at line 1 column 61"},
      {R"({"launcher": {}, "game": {"fps_fix": {"off": 1}}})",
       "invalid type: integer `1`, expected unit at line 1 column 46"},
      {R"({"launcher": {}, "game": {"window_size": {"width": 1}}})",
       "missing field `height` at line 1 column 53"},
      {R"({"launcher": {}, "game": {"window_size": {}}})", "missing field `width` at line 1 column 43"},
      {R"({"launcher": {}, "game": {"window_size": [1]}})",
       "invalid length 1, expected struct WindowSize with 2 elements at line 1 column 44"},
      {R"({"launcher": {}, "game": {"window_size": [1, 2, 3]}})", "trailing characters at line 1 column 49"},
      {R"({"launcher": {}, "game": {"window_size": [1, -2]}})",
       "invalid value: integer `-2`, expected u32 at line 1 column 47"},
      {R"({"launcher": {}, "game": {"window_size": "800x600"}})",
       "invalid type: string \"800x600\", expected struct WindowSize at line 1 column 50"},
      {R"({"launcher": {}, "game": {"launch_command": 5}})",
       "invalid type: integer `5`, expected a string at line 1 column 45"},
      {R"({"launcher": {}, "game": {"launch_profile": null}})",
       "invalid type: null, expected a UUID string at line 1 column 48"},
      {R"({"launcher": {}, "game": {"launch_profile": "not-a-uuid"}})",
       "UUID parsing failed: invalid length: expected 32 or 36 characters, found 10 at line 1 column 56"},
      {R"({"launcher": {}, "game": {"native_resolution": "yes"}})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 52"},
      {R"({"launcher": {}, "game": {}} x)", "trailing characters at line 1 column 30"},
      {R"({"launcher": {}, "game": {}}})", "trailing characters at line 1 column 29"},
      {R"("config")", "invalid type: string \"config\", expected struct Config at line 1 column 8"},
      {"", "EOF while parsing a value at line 1 column 0"},
      // The array forms (read, never written).
      {"[]", "invalid length 0, expected struct Config with 2 elements at line 1 column 2"},
      {"[{}]", "invalid length 1, expected struct Config with 2 elements at line 1 column 4"},
      {R"([[true, "release", true], {}])",
       "invalid length 3, expected struct LauncherSettings with 13 elements at line 1 column 24"},
      {R"([[], {}])", "invalid length 3, expected struct LauncherSettings with 13 elements at line 1 column 3"},
      {R"([{}, ["dx9", "on"]])", "invalid length 2, expected struct GameSettings with 10 elements at line 1 column 18"},
      {R"([{}, ["dx9", "on", null]])",
       "invalid length 3, expected struct GameSettings with 10 elements at line 1 column 24"},
      {R"([{}, ["dx9", "on", null, null, "00000000-0000-0000-0000-000000000000", "x64", true, false, false, "high", 1]])",
       "trailing characters at line 1 column 107"},
      {R"([{}, {}, {}])", "trailing characters at line 1 column 10"},
  };
  for (const auto& c : cases) {
    auto config = parse_config(c.text, test_paths());
    ASSERT_FALSE(config) << c.text;
    // Compared in full, so a change in wording, quoting or column counts as a failure, not just a
    // change in which texts are refused.
    EXPECT_EQ(config.error().message, c.error) << c.text;
  }
}

TEST(Settings, ArrayFormsTakeTheirMissingDefaults) {
  // Settings may also be arrays, with values in the order in which the keys are written. Both
  // halves here have four elements, the fewest accepted: a shorter one fails with the index of the
  // first element that has no default. That is index 3, the theme, for the launcher, so even []
  // reports "invalid length 3". For the game it is index 2, the window size, and then index 3, the
  // command.
  auto c = parse_config(R"([[false, "pre_release", true, null], ["dx12", "off", [640, 480], "wine {}"]])", test_paths());
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_FALSE(c->launcher.check_for_updates);
  EXPECT_EQ(c->launcher.release_channel, ReleaseChannel::prerelease);
  EXPECT_FALSE(c->launcher.theme);
  // The first element past the given four. From here on the array takes the same defaults as an
  // object with missing keys.
  EXPECT_EQ(c->launcher.game_cache_path, default_game_cache_path(test_paths()));
  EXPECT_EQ(c->launcher.language, "en");
  EXPECT_EQ(c->game.graphics_api, GraphicsApi::dx12);
  EXPECT_EQ(c->game.fps_fix, FpsFix::turned_off());
  EXPECT_EQ(c->game.window_size, (WindowSize{640, 480}));
  EXPECT_EQ(c->game.launch_command, "wine {}");
  EXPECT_TRUE(c->game.launch_profile.is_nil());
  EXPECT_EQ(c->game.graphics_quality, GraphicsQuality::high);

  // All 13 launcher and 10 game elements. One more would be refused as trailing characters, so a
  // new field changes both the accepted length and the counts in the error texts.
  auto full = parse_config(
      R"([[true, "release", false, "morvent_dark", false, true, false, "quit", "/g", "/o", false, false, "he"],)"
      R"( ["vulkan", {"on_with_limiter": 30}, null, null, "0f8fad5b-d9cb-469f-a165-70867728950e", "x86", false,)"
      R"( true, true, "ultra"]])",
      test_paths());
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->launcher.theme, LauncherTheme::morvent_dark);
  EXPECT_EQ(full->launcher.launch_behavior, LaunchBehavior::quit);
  EXPECT_EQ(full->launcher.game_cache_path, "/g");
  EXPECT_EQ(full->launcher.offline_cache_path, "/o");
  EXPECT_EQ(full->launcher.language, "he");
  // An element can itself use the object form, and the two nulls after it keep the places of the
  // window size and the command, so the identifier still lands in launch_profile.
  EXPECT_EQ(full->game.fps_fix, FpsFix::with_limiter(30));
  EXPECT_EQ(full->game.launch_profile, upper_uuid);
  EXPECT_EQ(full->game.graphics_quality, GraphicsQuality::ultra);
}

// A parsed document no longer knows where its values stood in the text, so these messages end
// without a line and column. The field rules are otherwise like those of the text reader, apart
// from repeated keys and a few wordings.
TEST(Settings, ValueReaderHasNoPositionsAndKeepsTheLaterKey) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // The number given as release_channel is reported here as a wrong type, where the text reader
  // says only "expected value". In the last row the earlier values, "light" and 1, are both
  // invalid, yet the read succeeds because the later key wins and the earlier one is never
  // checked.
  const Case cases[] = {
      {R"({"launcher": {"theme": "light"}, "game": {}})",
       "unknown variant `light`, expected one of `tervane`, `morvent_dark`, `morvent_light`"},
      {R"({"launcher": {}, "game": {"fps_fix": "on_with_limiter"}})",
       "invalid type: unit variant, expected newtype variant"},
      {R"({"launcher": {}, "game": {"fps_fix": {"on_with_limiter": -1}}})", "invalid value: integer `-1`, expected u32"},
      {R"({"launcher": {}})", "missing field `game`"},
      {R"({"launcher": {"check_for_updates": null}, "game": {}})", "invalid type: null, expected a boolean"},
      {R"({"launcher": {"release_channel": 5}, "game": {}})", "invalid type: integer `5`, expected string or map"},
      {R"({"launcher": {}, "game": {"graphics_api": {"dx12": null, "dx9": null}}})",
       "invalid value: map, expected map with a single key"},
      {R"([[true, "release", true], {}])", "invalid length 3, expected struct LauncherSettings with 13 elements"},
      {R"({"launcher": {"theme": "light", "theme": "tervane"}, "game": {"reshade": 1, "reshade": true}})", ""},
  };
  for (const auto& c : cases) {
    auto doc = core::json::Document::parse(c.text);
    // The JSON itself is well-formed in each row, repeated keys included, so a failure further
    // down comes from reading the settings and not from parsing.
    ASSERT_TRUE(doc) << c.text;
    auto config = config_from_json_value(doc->root(), test_paths());
    if (c.error.empty()) {
      ASSERT_TRUE(config) << c.text << ": " << config.error().message;
      // These expectations belong to the last row, the only one with an empty error. Another row
      // that reads would need its own expected values.
      EXPECT_EQ(config->launcher.theme, LauncherTheme::tervane);
      EXPECT_TRUE(config->game.reshade);
      EXPECT_EQ(config->launcher.game_cache_path, default_game_cache_path(test_paths()));
      continue;
    }
    ASSERT_FALSE(config) << c.text;
    EXPECT_EQ(config.error().message, c.error) << c.text;
  }
}

TEST(Settings, WrittenFileMatchesTheGoldenFileAndReadsBack) {
  // All 23 fields are set, each to something other than its missing default. A field that is
  // dropped on writing or ignored on reading would come back as its default and break the
  // comparison.
  Config c;
  c.launcher.check_for_updates = false;
  c.launcher.release_channel = ReleaseChannel::prerelease;
  c.launcher.discord_integration = false;
  c.launcher.theme = LauncherTheme::morvent_dark;
  c.launcher.use_offline_caches = false;
  c.launcher.verify_offline_caches = true;
  c.launcher.delete_old_game_caches = false;
  c.launcher.launch_behavior = LaunchBehavior::stay_open;
  // Backslashes and quotes have to be escaped in the JSON string and restored on reading.
  c.launcher.game_cache_path = "C:\\Games\\Tervane \"qx\"";
  // A two-byte UTF-8 character and a tab, covering non-ASCII text and a control character in the
  // same comparison.
  c.launcher.offline_cache_path = "/home/j\xC3\xBCrgen/offline\tcache";
  c.launcher.proxy_asset_downloads = false;
  c.launcher.enable_easter_eggs = false;
  c.launcher.language = "he";
  c.game.graphics_api = GraphicsApi::vulkan;
  c.game.fps_fix = FpsFix::with_limiter(60);
  c.game.window_size = WindowSize{1280, 720};
  c.game.launch_command = "wine {}";
  c.game.launch_profile = upper_uuid;
  c.game.web_player_architecture = WebPlayerArchitecture::x86;
  c.game.native_resolution = false;
  c.game.reshade = true;
  c.game.reshade_depth = true;
  c.game.graphics_quality = GraphicsQuality::ultra;

  const std::string golden = read_bytes(fs::path(STATE_TEST_GOLDEN) / "config.json");
  // read_bytes gives an empty string for a missing file. This makes a wrong STATE_TEST_GOLDEN
  // folder fail clearly instead of as a long text difference.
  ASSERT_FALSE(golden.empty());
  // Compared byte for byte, so indentation, key order and the presence or absence of a final
  // newline are all fixed by the golden file.
  EXPECT_EQ(config_to_pretty_json(c), golden);

  auto back = parse_config(golden, test_paths());
  ASSERT_TRUE(back) << back.error().message;
  Config expected = c;
  expected.game.launch_command.reset();  // never written
  EXPECT_EQ(*back, expected);
  // The two configs differ in launch_command, but that field doesn't reach the text, so writing
  // what was read gives the same result.
  EXPECT_EQ(config_to_json(*back), config_to_json(c));
}

TEST(Settings, DefaultsRoundTripThroughBothForms) {
  // Starts from the unset theme. It is left out of both texts and must come back unset, not as the
  // reset theme.
  Config d = defaults();
  for (const std::string& text : {config_to_pretty_json(d), config_to_json(d)}) {
    auto back = parse_config(text, test_paths());
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, d);
  }
}
