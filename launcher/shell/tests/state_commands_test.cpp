// The settings, server and launch-profile commands through the dispatcher, over a real temporary
// application-data folder: each reply, and what the state files hold afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "fake_app.hpp"
#include "state/servers.hpp"
#include "test_support/log_capture.hpp"

namespace fs = std::filesystem;
using shell_test::FakeApp;
using shell_test::reply_of;

namespace {

// The one server a reload lists, in the lower-case form replies and files use. It starts with "d",
// which is how it shows up in server_order strings.
const std::string official = "d2026df2-2a6c-4bd0-aa4f-bc9530684cf3";
// A well-formed identifier that names nothing unless a test adds it, so it serves as the unknown
// server, profile or version.
const std::string other = "11111111-1111-4111-8111-111111111111";
// The launch profile selected while no profile has been loaded yet.
const std::string nil = "00000000-0000-0000-0000-000000000000";

// Replaces every occurrence from left to right. The search resumes after the inserted text, so a
// replacement that itself contains `from` is not expanded again. `from` must not be empty, or the
// loop would not end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// The value of one key of a JSON object text, as compact JSON.
std::string member(const std::string& json, std::string_view path1, std::string_view path2 = {}) {
  // The text must be valid JSON. An absent key gives "<missing>", while a key that holds null
  // gives "null", so the two can be told apart. A string keeps its quotes and can be put straight
  // into another JSON text. Rewriting compactly lets the spaced-out state files be compared with
  // the replies.
  auto doc = core::json::Document::parse(json).value();
  auto v = doc.root().find(path1);
  if (!v) return "<missing>";
  if (!path2.empty()) {
    auto inner = v->find(path2);
    if (!inner) return "<missing>";
    v = inner;
  }
  core::json::Writer w;
  w.write_value(*v);
  return w.take();
}

// The fake application plus shortcuts for the commands most tests start with. A new one has loaded
// nothing: until reload() runs, commands work on the start-up state.
struct Launcher : FakeApp {
  // A failed ASSERT leaves only this function, not the calling test, so the test carries on and
  // reports its later failures too.
  void reload() { ASSERT_EQ(reply_of(*this, "reload_state").substr(0, 3), "ok:"); }
  // Drops the leading "ok:", so what is left is JSON that member() can parse.
  std::string config() { return reply_of(*this, "get_config").substr(3); }
  // The identifier of the first preset in the profiles file.
  std::string native_uuid() { return member(reply_of(*this, "get_launch_profiles").substr(3), "default_profile"); }
};

// The settings expected at start-up, with keys in the order the reply writes them because tests
// compare whole texts. The two folders are filled in here. "@NIL@" stays for the caller, since the
// launch profile is the nil identifier before a reload and the preset's own one after a game
// reset.
std::string startup_config(const state::AppStatics& paths) {
  return replace_all(
      replace_all(
          R"({"launcher":{"check_for_updates":true,"release_channel":"release","discord_integration":true,)"
          R"("theme":"tervane","use_offline_caches":true,"verify_offline_caches":false,"delete_old_game_caches":true,)"
          R"("launch_behavior":"hide","game_cache_path":"@QX@","offline_cache_path":"@OFF@",)"
          R"("proxy_asset_downloads":true,"enable_easter_eggs":true,"language":"en"},)"
          R"("game":{"graphics_api":"dx9","fps_fix":"on","launch_profile":"@NIL@","web_player_architecture":"x64",)"
          R"("native_resolution":true,"reshade":false,"reshade_depth":false,"graphics_quality":"high"}})",
          "@QX@", paths.qx_cache_dir.string()),
      "@OFF@", paths.offline_cache_dir.string());
}

}  // namespace

// ---- settings ----

TEST(SettingsCommands, BeforeTheFirstReloadTheStartUpDefaultsAnswer) {
  // There is no reload here on purpose. No preset exists yet, so the selected profile is the nil
  // identifier and default_profile is null.
  Launcher app;
  EXPECT_EQ(reply_of(app, "get_config"), "ok:" + replace_all(startup_config(app.statics), "@NIL@", nil));
  EXPECT_EQ(reply_of(app, "get_servers"), R"(ok:{"servers":[],"favorites":[]})");
  EXPECT_EQ(reply_of(app, "get_launch_profiles"), R"(ok:{"profiles":[],"default_profile":null})");
}

TEST(SettingsCommands, AChangeBeforeTheFirstReloadWritesOnlyTheSettingsFile) {
  Launcher app;
  // The space after the closing brace makes a rewrite visible: parsing and saving the same empty
  // lists would not reproduce it byte for byte.
  const std::string servers = R"({"servers":[],"favorites":[]} )";
  const std::string tokens = R"({"tokens":{")" + official + R"(":"secret"}})";
  const std::string profiles = R"({"profiles":[]} )";
  app.write("servers.json", servers);
  app.write("tokens.json", tokens);
  app.write("launch_profiles.json", profiles);
  // An empty game half is accepted, and the settings may be written even though config.json was
  // never loaded.
  EXPECT_EQ(reply_of(app, "update_config", R"({"config":{"launcher":{"language":"he"},"game":{}}})"), "ok:null");
  // Both commands succeed on the empty start-up list and would normally save it, which is the
  // write that must be held back here.
  EXPECT_EQ(reply_of(app, "delete_server", R"({"uuid":")" + other + "\"}"), "ok:null");
  EXPECT_EQ(reply_of(app, "reorder_servers", R"({"order":[]})"), "ok:null");
  // The files put a space after each colon while replies do not, so this pattern only fits the
  // file's format.
  EXPECT_NE(app.read("config.json").find("\"language\": \"he\""), std::string::npos);
  // Nothing of these was loaded yet: the empty start-up lists must not replace them.
  EXPECT_EQ(app.read("servers.json"), servers);
  EXPECT_EQ(app.read("tokens.json"), tokens);
  EXPECT_EQ(app.read("launch_profiles.json"), profiles);
}

// A key left out takes its default, except the theme, which stays unset. In the first case
// discord_integration is followed directly by use_offline_caches in the reply, and the word
// "theme" is nowhere in the file. Start-up and reset settings do carry a theme, "tervane".
TEST(SettingsCommands, UpdateConfigStoresWhatItIsGiven) {
  struct Case {
    std::string name, config;
    std::string reply;                   // of update_config
    std::vector<std::string> in_reply;   // parts of the get_config reply afterwards
    std::vector<std::string> not_in_file;
  } cases[] = {
      {"an empty launcher half: every default, no theme", R"({"launcher":{},"game":{}})", "ok:null",
       {R"({"launcher":{"check_for_updates":true,"release_channel":"release",)", R"("discord_integration":true,"use_offline_caches")"},
       {"theme"}},
      {"an unlisted release channel reads as release", R"({"launcher":{"release_channel":"beta"},"game":{}})", "ok:null",
       {R"("release_channel":"release")"}, {"beta"}},
      {"values are not checked", R"({"launcher":{"game_cache_path":"/no/such/folder","theme":"morvent_dark"},)"
                                 R"("game":{"launch_profile":")" + other + R"(","fps_fix":{"on_with_limiter":60}}})",
       "ok:null", {R"("game_cache_path":"/no/such/folder")", R"("theme":"morvent_dark")", R"("launch_profile":")" + other,
                   R"("fps_fix":{"on_with_limiter":60})"}, {}},
  };
  // A fresh launcher for each case keeps one case's settings from filling gaps in the next.
  for (const auto& c : cases) {
    Launcher app;
    app.reload();
    EXPECT_EQ(reply_of(app, "update_config", R"({"config":)" + c.config + "}"), c.reply) << c.name;
    const std::string got = app.config();
    // Only parts are compared, so a case names just the keys it is about.
    for (const auto& part : c.in_reply) EXPECT_NE(got.find(part), std::string::npos) << c.name << ": " << got;
    const std::string file = app.read("config.json");
    // Checks that a value replaced by its default, such as the "beta" channel, is not kept in the
    // file either.
    for (const auto& part : c.not_in_file) EXPECT_EQ(file.find(part), std::string::npos) << c.name << ": " << file;
    // The file holds what get_config answers.
    EXPECT_EQ(state::config_to_json(state::parse_config(file, app.statics).value()), got) << c.name;
  }
}

// Arguments are decoded before the command body runs, so a refused one must leave memory, file and
// log as they were.
TEST(SettingsCommands, UpdateConfigRefusesArgumentsThatAreNoConfig) {
  const std::string prefix = "err:invalid args `config` for command `update_config`: ";
  struct Case {
    std::string args, reply;
  } cases[] = {
      {R"({"config":{"launcher":{"theme":"light"},"game":{}}})",
       prefix + "unknown variant `light`, expected one of `tervane`, `morvent_dark`, `morvent_light`"},
      {"{}", prefix + "command update_config missing required key config"},
      {R"({"config":null})", prefix + "invalid type: null, expected struct Config"},
      {R"({"config":{"launcher":{}}})", prefix + "missing field `game`"},
  };
  for (const auto& c : cases) {
    // The reload comes first so that both snapshots hold loaded settings, and the log capture
    // starts after it so that only update_config could add records.
    Launcher app;
    app.reload();
    const std::string before = app.read("config.json");
    const std::string config_before = app.config();
    test_support::LogCapture log("gravlin");
    EXPECT_EQ(reply_of(app, "update_config", c.args), c.reply) << c.args;
    // The body writes a debug record with the command's name. None at all shows that the refusal
    // came from decoding the arguments.
    EXPECT_EQ(log.count(spdlog::level::debug, "update_config"), 0u) << "the body must not run";
    EXPECT_EQ(app.read("config.json"), before);
    EXPECT_EQ(app.config(), config_before);
  }
}

TEST(SettingsCommands, EachChangeOverwritesASettingsFileThatFailedToRead) {
  // Unlike the no-op server commands, each of these counts as a real change and so may replace a
  // file that could not be read.
  for (std::string command : {"update_config", "reset_launcher_config", "reset_game_config"}) {
    Launcher app;
    // Valid JSON, but "light" is not a known theme, so reading it as settings fails.
    const std::string broken = R"({"launcher": {"theme": "light"}, "game": {}})";
    app.write("config.json", broken);
    app.reload();
    ASSERT_EQ(app.read("config.json"), broken) << "a reload keeps it";
    // Only update_config takes an argument. The two resets are called with an empty object.
    const std::string args = command == "update_config" ? R"({"config":{"launcher":{"language":"he"},"game":{}}})" : "{}";
    EXPECT_EQ(reply_of(app, command, args), "ok:null") << command;
    // Parsing again proves the broken text is gone. Comparing the parsed form rather than the raw
    // file leaves spacing out of it.
    auto saved = state::parse_config(app.read("config.json"), app.statics);
    ASSERT_TRUE(saved) << command << ": " << app.read("config.json");
    EXPECT_EQ(state::config_to_json(*saved), app.config()) << command;
  }
}

TEST(SettingsCommands, ResetLauncherConfigLeavesTheGameHalf) {
  Launcher app;
  app.reload();
  // Moves both halves away from their defaults, so that the reset has something to undo in one
  // half and something to spare in the other.
  ASSERT_EQ(reply_of(app, "update_config",
                     R"({"config":{"launcher":{"language":"he","check_for_updates":false,"theme":"morvent_light",)"
                     R"("game_cache_path":"/x"},"game":{"graphics_api":"vulkan","reshade":true,"launch_profile":")" +
                         other + R"("}}})"),
            "ok:null");
  // Taken from the reply rather than from the text sent, because it also holds the defaults filled
  // in for keys that were left out.
  const std::string game = member(app.config(), "game");
  EXPECT_EQ(reply_of(app, "reset_launcher_config"), "ok:null");
  const std::string after = app.config();
  EXPECT_EQ(member(after, "game"), game);
  // The nil identifier has no effect here, since only the launcher half of the expected text is
  // used.
  const std::string expected_launcher = member(replace_all(startup_config(app.statics), "@NIL@", nil), "launcher");
  EXPECT_EQ(member(after, "launcher"), expected_launcher) << "theme tervane, language en, the default folders";
  EXPECT_EQ(member(app.read("config.json"), "launcher"), expected_launcher);
}

TEST(SettingsCommands, ResetGameConfigRenewsThePresetsAndKeepsTheUserProfiles) {
  Launcher app;
  app.reload();
  // Kept with its quotes, as member() returns it, and so is the new identifier below.
  const std::string old_native = app.native_uuid();
  // Cutting off "ok:" leaves the identifier in quotes, so it is joined into the JSON below without
  // adding any.
  const std::string mine = reply_of(app, "add_launch_profile", R"({"name":"Mine","command":"wrap {}"})").substr(3);
  // Selects the user's profile and sets a window size, a key the default game half does not have.
  // The comparison after the reset therefore shows both that the selection moved and that the
  // extra key went away.
  ASSERT_EQ(reply_of(app, "update_config",
                     R"({"config":{"launcher":{"language":"he"},"game":{"graphics_api":"dx12","reshade":true,)"
                     R"("window_size":{"width":800,"height":600},"launch_profile":)" + mine + "}}}"),
            "ok:null");
  const std::string launcher = member(app.config(), "launcher");

  EXPECT_EQ(reply_of(app, "reset_game_config"), "ok:null");
  const std::string profiles = reply_of(app, "get_launch_profiles").substr(3);
  const std::string new_native = member(profiles, "default_profile");
  // The presets are rebuilt with new identifiers, so the selection has to follow. A setting still
  // holding the old identifier would name no profile.
  EXPECT_NE(new_native, old_native) << "the preset was made afresh";
  EXPECT_NE(profiles.find(R"("uuid":)" + mine + R"(,"name":"Mine","command":"wrap {}","preset":false)"), std::string::npos)
      << profiles;
  const std::string after = app.config();
  EXPECT_EQ(member(after, "launcher"), launcher);
  // The placeholder is replaced together with its quotes because new_native brings its own.
  EXPECT_EQ(member(after, "game"),
            member(replace_all(startup_config(app.statics), "\"@NIL@\"", new_native), "game"));
  // Both files must agree on the new identifier: config.json selects it and launch_profiles.json
  // defines it.
  EXPECT_EQ(member(app.read("config.json"), "game", "launch_profile"), new_native);
  EXPECT_NE(app.read("launch_profiles.json").find(new_native), std::string::npos);
}

// ---- servers ----

namespace {

// Adds servers of the given identifiers after the official one, bypassing the official-server
// rule as a later feature (or the upstream import) could.
void add_plain_servers(FakeApp& app, const std::vector<std::string>& uuids, bool trusted = false) {
  // The lock is held until the function returns, so a command sees all of the servers or none.
  // Only the list in memory changes; the file stays as it is until a command saves.
  auto s = app.shared->lock_blocking();
  for (const auto& u : uuids) {
    state::ServerEntry e;
    e.uuid = core::Uuid::parse(u).value();
    // Takes the first digit into the description, for example "plain a".
    e.description = "plain " + u.substr(0, 1);
    e.trusted = trusted;
    e.kind = state::ServerEntry::Simple{"10.0.0.1", "v"};
    s->servers.push_back(e);
  }
}

// Shortens a server list to the first character of each identifier, so the official server
// followed by a, b and c reads "dabc". The identifiers used in one test must differ in that
// character. A duplicate entry shows up twice.
std::string server_order(const std::string& servers_json) {
  auto doc = core::json::Document::parse(servers_json).value();
  std::string out;
  auto list = doc.root().find("servers").value();
  for (std::size_t i = 0; i < list.size(); ++i) out += std::string(list.at(i).find("uuid")->string()).substr(0, 1);
  return out;
}

}  // namespace

TEST(ServerCommands, AfterAReloadOnlyTheOfficialServerIsListed) {
  Launcher app;
  // The file lists one foreign server and makes it a favorite. The reload drops both and puts in
  // the official server, but does not make it a favorite. Tests that write no servers file do find
  // it among the favorites.
  app.write("servers.json", R"({"servers":[{"uuid":")" + other + R"(","ip":"1.2.3.4","version":"v"}],"favorites":[")" +
                                other + "\"]}");
  app.reload();
  EXPECT_EQ(reply_of(app, "get_servers"), R"(ok:{"servers":[{"uuid":")" + official +
                                              R"(","description":"Tervane","ip":null,"version":null,"endpoint":")" +
                                              std::string(state::default_server_address()) +
                                              R"(","trusted":true}],"favorites":[]})");
}

// The cases differ in which message wins. A description, an address or an endpoint leads to the
// general refusal. With an empty description and neither of the others, the version decides:
// unparsable, not found, or known but lacking an address. The not-found text repeats the version
// as it was sent, upper-case "A" included.
TEST(ServerCommands, AddServerAlwaysRefuses) {
  const std::string known = "22222222-2222-4222-8222-222222222222";
  struct Case {
    std::string details, reply;
  } cases[] = {
      {R"({"description":"x"})", "err:The Tervane Launcher connects to the Tervane server only"},
      {R"({"description":"","ip":"1.2.3.4"})", "err:The Tervane Launcher connects to the Tervane server only"},
      {R"({"description":"","endpoint":"api.example"})", "err:The Tervane Launcher connects to the Tervane server only"},
      {R"({"description":"","version":"nope"})", "err:UUID parsing failed: "},
      {R"({"description":"","version":"33333333-3333-4333-8333-33333333333A"})",
       "err:Version 33333333-3333-4333-8333-33333333333A not found"},
      {R"({"description":"","version":")" + known + "\"}",
       "err:A server without an endpoint needs both an address and a version"},
      {R"({"description":"","ip":null,"endpoint":null})",
       "err:A server without an endpoint needs both an address and a version"},
      {R"({"ip":"1.2.3.4"})", "err:invalid args `details` for command `add_server`: missing field `description`"},
  };
  for (const auto& c : cases) {
    Launcher app;
    app.reload();
    {
      // Registers one version in memory, so that the case naming it gets past the lookup and
      // reaches the message about the missing address.
      qxbuildtool::Version v;
      v.uuid = core::Uuid::parse(known).value();
      v.asset_url = "http://assets.example/";
      // The lock is a temporary and is released at the end of this statement, before the command
      // needs it.
      app.shared->lock_blocking()->versions.versions.push_back(v);
    }
    // Removing the file makes a save detectable even if it would write the same content.
    fs::remove(app.file("servers.json"));
    const std::string got = reply_of(app, "add_server", R"({"details":)" + c.details + "}");
    // An expected reply ending in ": " is only a prefix. The parser's own wording after it is not
    // fixed, but there must be some.
    if (c.reply.ends_with(": ")) EXPECT_TRUE(got.starts_with(c.reply) && got.size() > c.reply.size()) << got;
    else EXPECT_EQ(got, c.reply) << c.details;
    EXPECT_FALSE(fs::exists(app.file("servers.json"))) << c.details << ": nothing is saved";
    // The refusal leaves memory alone too: just the official server is listed.
    EXPECT_EQ(app.shared->lock_blocking()->servers.size(), 1u);
  }
}

// The official server's name, endpoint, address and trust are fixed, so an update can change its
// version only. A version sent with an address and no endpoint is not taken over and is stored as
// null. The version need not be an identifier here: "v2" is stored as sent.
TEST(ServerCommands, UpdateServerKeepsOnlyTheVersionOfTheOfficialServer) {
  const std::string address(state::default_server_address());
  const std::string version = "44444444-4444-4444-8444-444444444444";
  struct Case {
    // stored_version is JSON text with its quotes, because it is joined into the expected reply.
    // It is empty for the refused cases, which never use it.
    std::string name, entry, reply, stored_version;
  } cases[] = {
      {"another endpoint, name and trust", R"({"uuid":")" + official + R"(","description":"Mine","endpoint":"evil.example",)"
                                           R"("version":")" + version + R"(","trusted":false})",
       "ok:null", "\"" + version + "\""},
      {"an address and a version, no endpoint", R"({"uuid":")" + official + R"(","ip":"1.2.3.4","version":")" + version + "\"}",
       "ok:null", "null"},
      {"upper case braces name the official server too",
       R"({"uuid":"{D2026DF2-2A6C-4BD0-AA4F-BC9530684CF3}","endpoint":"x","version":"v2"})", "ok:null", "\"v2\""},
      {"another server", R"({"uuid":")" + other + R"(","endpoint":"x"})", "err:Server with UUID " + other + " not found", ""},
      {"neither endpoint nor address", R"({"uuid":")" + official + R"(","version":"v"})",
       "err:Server " + official + " has no endpoint and needs both an address and a version", ""},
  };
  for (const auto& c : cases) {
    Launcher app;
    app.reload();
    // With the file gone, its return or absence tells whether the command saved.
    fs::remove(app.file("servers.json"));
    EXPECT_EQ(reply_of(app, "update_server", R"({"serverEntry":)" + c.entry + "}"), c.reply) << c.name;
    if (c.reply != "ok:null") {
      EXPECT_FALSE(fs::exists(app.file("servers.json"))) << c.name << ": nothing is saved";
      continue;
    }
    // Everything except the version is what it was before the update, whatever the entry sent
    // said.
    const std::string expected = R"({"servers":[{"uuid":")" + official + R"(","description":"Tervane","ip":null,"version":)" +
                                 c.stored_version + R"(,"endpoint":")" + address + R"(","trusted":true}],"favorites":[")" +
                                 official + "\"]}";
    EXPECT_EQ(reply_of(app, "get_servers"), "ok:" + expected) << c.name;
    EXPECT_EQ(member(app.read("servers.json"), "servers"), member(expected, "servers")) << c.name;
  }
}

// The list starts as d, a, b, c. Ordering [c, a] moves those two to the front and lets d and b
// follow, giving "cadb". Ordering [b, unknown, b, d] skips the unknown one and counts b once,
// giving "bdac". No server is lost or doubled by a bad order.
TEST(ServerCommands, ReorderServers) {
  const std::string a = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", b = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb",
                    c = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
  struct Case {
    std::string order, expected;  // first letters of the identifiers in the saved order
  } cases[] = {
      {"[]", "dabc"},
      {"[\"" + c + "\",\"" + a + "\"]", "cadb"},  // unlisted servers follow, in their order
      {"[\"" + b + "\",\"" + other + "\",\"" + b + "\",\"" + official + "\"]", "bdac"},  // unknown ones ignored
  };
  for (const auto& cs : cases) {
    Launcher app;
    app.reload();
    // Has to come after the reload, which would drop servers other than the official one.
    add_plain_servers(app, {a, b, c});
    fs::remove(app.file("servers.json"));
    EXPECT_EQ(reply_of(app, "reorder_servers", R"({"order":)" + cs.order + "}"), "ok:null") << cs.order;
    EXPECT_EQ(server_order(app.read("servers.json")), cs.expected) << cs.order << " (saved even when nothing moved)";
    EXPECT_EQ(server_order(reply_of(app, "get_servers").substr(3)), cs.expected);
    // Reordering touches the server list only; the favorites stay as the reload left them.
    EXPECT_EQ(member(app.read("servers.json"), "favorites"), "[\"" + official + "\"]");
  }
}

TEST(ServerCommands, DeleteServer) {
  Launcher app;
  app.reload();
  // The bytes the reload saved, used below to show both that a refusal changes nothing and that
  // saving an unchanged state gives the same text.
  const std::string before = app.read("servers.json");
  EXPECT_EQ(reply_of(app, "delete_server", R"({"uuid":")" + official + "\"}"), "err:The Tervane server can't be removed");
  EXPECT_EQ(app.read("servers.json"), before);

  fs::remove(app.file("servers.json"));
  EXPECT_EQ(reply_of(app, "delete_server", R"({"uuid":")" + other + "\"}"), "ok:null");
  EXPECT_EQ(app.read("servers.json"), before) << "saved though nothing was removed";

  // The same identifier goes in twice, and one delete must remove both entries, leaving the
  // official server and the 5: "d5".
  add_plain_servers(app, {other, other, "55555555-5555-4555-8555-555555555555"});
  EXPECT_EQ(reply_of(app, "delete_server", R"({"uuid":")" + other + "\"}"), "ok:null");
  EXPECT_EQ(server_order(app.read("servers.json")), "d5");
}

// Normally these commands save even when nothing moved. After a failed read that would destroy a
// file the user might still repair, so a save then needs an actual difference.
TEST(ServerCommands, AnUnreadableServersFileIsReplacedOnlyByARealChange) {
  Launcher app;
  // Cut off in the middle of the favorites list, so it does not parse.
  const std::string broken = R"({"servers": [], "favorites": [)";
  app.write("servers.json", broken);
  app.reload();
  add_plain_servers(app, {other});
  // The list in memory is d, 1. Putting d first leaves it as it is, the next command deletes an
  // identifier that is not listed, and the third is refused: none is a change.
  EXPECT_EQ(reply_of(app, "reorder_servers", R"({"order":[")" + official + "\"]}"), "ok:null");
  EXPECT_EQ(reply_of(app, "delete_server", R"({"uuid":"55555555-5555-4555-8555-555555555555"})"), "ok:null");
  EXPECT_EQ(reply_of(app, "add_server", R"({"details":{"description":"x"}})"),
            "err:The Tervane Launcher connects to the Tervane server only");
  EXPECT_EQ(app.read("servers.json"), broken);
  // Putting 1 first turns d, 1 into "1d", and the broken file may now be replaced.
  EXPECT_EQ(reply_of(app, "reorder_servers", R"({"order":[")" + other + "\"]}"), "ok:null");
  EXPECT_EQ(server_order(app.read("servers.json")), "1d") << "a new order is a real change";
  // Breaks the file again and reloads, so that the update below also starts from a failed read.
  app.write("servers.json", broken);
  app.reload();
  EXPECT_EQ(reply_of(app, "update_server", R"({"serverEntry":{"uuid":")" + official + R"(","endpoint":"e","version":"v"}})"),
            "ok:null");
  EXPECT_NE(app.read("servers.json").find("\"version\": \"v\""), std::string::npos) << app.read("servers.json");
}

TEST(ServerCommands, EachWritesItsDebugRecord) {
  Launcher app;
  app.reload();
  // Started after the reload so that its records are not counted.
  test_support::LogCapture log("gravlin");
  reply_of(app, "get_servers");
  // The record is written although the command refuses, and quotes inside the description appear
  // escaped in it.
  reply_of(app, "add_server", R"({"details":{"description":"say \"hi\"","ip":"1.2.3.4"}})");
  reply_of(app, "update_server", R"({"serverEntry":{"uuid":")" + official + R"(","endpoint":"e","trusted":true}})");
  // The second identifier is sent in braces but logged in the plain form, so the record shows the
  // parsed value rather than the text received.
  reply_of(app, "reorder_servers", R"({"order":[")" + official + R"(","{11111111-1111-4111-8111-111111111111}"]})");
  reply_of(app, "reorder_servers", R"({"order":[]})");
  reply_of(app, "delete_server", R"({"uuid":")" + other + "\"}");
  // Optional fields that were not sent are logged as None and given ones as Some. Each record must
  // appear exactly once.
  for (const std::string& record : {
           std::string("get_servers"),
           std::string(R"(add_server NewServerDetails { description: "say \"hi\"", ip: Some("1.2.3.4"), version: None, endpoint: None })"),
           "update_server FlatServer { uuid: " + official + R"(, description: None, ip: None, version: None, endpoint: Some("e"), trusted: true })",
           "reorder_servers [" + official + ", " + other + "]",
           std::string("reorder_servers []"),
           "delete_server " + other,
       })
    EXPECT_EQ(log.count(spdlog::level::debug, record), 1u) << record;
}

// ---- launch profiles ----

TEST(ProfileCommands, ListAddAndDelete) {
  Launcher app;
  app.reload();
  // Holds the quotes as well, which is why the expected texts below add none around it.
  const std::string native = app.native_uuid();
  EXPECT_EQ(reply_of(app, "get_launch_profiles"), R"(ok:{"profiles":[{"uuid":)" + native +
                                                      R"(,"name":"Native","command":"{}","preset":true,"weight":null}],)"
                                                      R"("default_profile":)" + native + "}");

  // The same name and command twice: two profiles, each appended, no rule on the text.
  const std::string first = reply_of(app, "add_launch_profile", R"({"name":"","command":"no placeholder"})");
  const std::string second = reply_of(app, "add_launch_profile", R"({"name":"","command":"no placeholder"})");
  ASSERT_TRUE(first.starts_with("ok:\"") && second.starts_with("ok:\"")) << first << second;
  EXPECT_NE(first, second);
  // Skips the four characters of ok:" and takes the 36 of the identifier, without the closing
  // quote.
  EXPECT_TRUE(core::Uuid::parse(first.substr(4, 36)));
  const std::string user = R"(,"name":"","command":"no placeholder","preset":false,"weight":null})";
  // The expected order is the preset first, then the two added profiles in the order they were
  // added.
  const std::string listed = R"({"profiles":[{"uuid":)" + native +
                             R"(,"name":"Native","command":"{}","preset":true,"weight":null},{"uuid":)" + first.substr(3) + user +
                             R"(,{"uuid":)" + second.substr(3) + user + R"(],"default_profile":)" + native + "}";
  EXPECT_EQ(reply_of(app, "get_launch_profiles"), "ok:" + listed);
  EXPECT_EQ(member(app.read("launch_profiles.json"), "profiles"), member(listed, "profiles"));

  // Deleting the preset leaves no default until the next load brings it back.
  EXPECT_EQ(reply_of(app, "delete_launch_profile", R"({"uuid":)" + native + "}"), "ok:null");
  const std::string without = reply_of(app, "get_launch_profiles");
  EXPECT_TRUE(without.ends_with(R"("default_profile":null})")) << without;
  EXPECT_EQ(app.read("launch_profiles.json").find("Native"), std::string::npos);
  EXPECT_EQ(member(app.read("config.json"), "game", "launch_profile"), native) << "the selection is left as it was";
  // The reload finds no preset and makes one under a new identifier. member() would give the text
  // "null" if there were still no default, hence the first check.
  app.reload();
  EXPECT_NE(app.native_uuid(), "null");
  EXPECT_NE(app.native_uuid(), native);

  // A UUID that names nothing: null, and the state is still saved.
  fs::remove(app.file("launch_profiles.json"));
  EXPECT_EQ(reply_of(app, "delete_launch_profile", R"({"uuid":")" + other + "\"}"), "ok:null");
  EXPECT_TRUE(fs::exists(app.file("launch_profiles.json")));
}

// The cases share one launcher and run in order, so each starts from what the previous one stored.
// An update replaces the whole profile: the first case sets weight 5, and the second leaves it out
// and gets null. Whether a profile is a preset is decided by the stored one, not by the flag sent.
TEST(ProfileCommands, UpdateLaunchProfile) {
  Launcher app;
  app.reload();
  const std::string native = app.native_uuid();
  const std::string mine = reply_of(app, "add_launch_profile", R"({"name":"Mine","command":"a {}"})").substr(3);
  struct Case {
    std::string name, profile, reply, stored;  // stored: the profile as listed afterwards ("" for unchanged)
  } cases[] = {
      {"a user profile", R"({"uuid":)" + mine + R"(,"name":"Renamed","command":"b {}","preset":false,"weight":5})", "ok:null",
       R"({"uuid":)" + mine + R"(,"name":"Renamed","command":"b {}","preset":false,"weight":5})"},
      {"a user profile can't become a preset", R"({"uuid":)" + mine + R"(,"name":"Sneaky","command":"c {}","preset":true})",
       "ok:null", R"({"uuid":)" + mine + R"(,"name":"Sneaky","command":"c {}","preset":false,"weight":null})"},
      {"the preset", R"({"uuid":)" + native + R"(,"name":"Native","command":"evil {}","preset":true})",
       "err:Cannot modify preset launch profile", ""},
      {"the preset, sent as a user profile", R"({"uuid":)" + native + R"(,"name":"N","command":"{}","preset":false})",
       "err:Cannot modify preset launch profile", ""},
      {"an unknown identifier", R"({"uuid":"{11111111-1111-4111-8111-111111111111}","name":"x","command":"{}","preset":false})",
       "err:Launch profile with UUID " + other + " not found", ""},
      {"no preset key", R"({"uuid":)" + mine + R"(,"name":"x","command":"{}"})",
       "err:invalid args `profile` for command `update_launch_profile`: missing field `preset`", ""},
  };
  for (const auto& c : cases) {
    // Read anew for each case, because an earlier case may have changed both.
    const std::string file = app.read("launch_profiles.json");
    const std::string list = reply_of(app, "get_launch_profiles");
    EXPECT_EQ(reply_of(app, "update_launch_profile", R"({"profile":)" + c.profile + "}"), c.reply) << c.name;
    // A refused update must leave the file and the list exactly as they were.
    if (c.stored.empty()) {
      EXPECT_EQ(app.read("launch_profiles.json"), file) << c.name;
      EXPECT_EQ(reply_of(app, "get_launch_profiles"), list) << c.name;
    } else {
      EXPECT_NE(reply_of(app, "get_launch_profiles").find(c.stored), std::string::npos) << c.name;
      // Memory and file must agree after a successful update, apart from spacing.
      EXPECT_EQ(member(app.read("launch_profiles.json"), "profiles"),
                member(reply_of(app, "get_launch_profiles").substr(3), "profiles"))
          << c.name;
    }
  }
}

TEST(ProfileCommands, Instructions) {
  // Needs no reload, since the text does not depend on loaded state.
  Launcher app;
  test_support::LogCapture log("gravlin");
  EXPECT_EQ(reply_of(app, "get_launch_profile_instructions"),
            "ok:\"Please ensure you have extracted the Tervane Launcher, or download the installer instead.\"");
  EXPECT_EQ(log.count(spdlog::level::debug, "get_launch_profile_instructions"), 1u);
}
