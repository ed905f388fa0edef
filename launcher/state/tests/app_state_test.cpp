/*
 * Runs the reload, save, import and hold logic of the launcher state against real files in a
 * temporary folder, then compares both the state in memory and the bytes on disk. Each test builds
 * at least one Install, which resolves the paths and copies the default settings in; files are
 * planted before or between reloads to set up a case. Tasks run to completion through run_task, so
 * each step has finished before the next check. Where a test reaches into the shared state and
 * runs more tasks afterwards, its guard sits in an inner block or a single expression, so the lock
 * is free again by then.
 */
#include "state/app_state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/file_write.hpp"
#include "state/state_commands.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/recording_sink.hpp"
#include "test_support/run_task.hpp"
#include "test_support/test_dir.hpp"

namespace fs = std::filesystem;
using test_support::run_task;

namespace {

// A launcher installation and user folders in a temporary folder.
struct Install {
  // Members are destroyed in reverse order, so the shared state, which may hold task groups bound
  // to the executor, goes before the runtime, and the folder goes last.
  TestDir dir;
  state::AppStatics paths;
  core::Runtime rt{2};
  test_support::RecordingSink sink;
  state::SharedState shared;

  Install() {
    auto roots = state::PathRoots{{dir.path() / "roaming", dir.path() / "local"}, dir.path() / "res",
                                  dir.path() / "res" / "tervane_launcher"};
    paths = state::resolve_app_statics({}, roots).value();
    // Creates the resource folder, which the copy below needs as its parent. The application-data
    // folder is left absent on purpose: a later test takes its absence as proof that nothing was
    // saved.
    fs::create_directories(paths.resource_dir);
    // A private copy of the defaults lets a test delete or damage them without touching the source
    // folder that the other tests copy from.
    fs::copy(STATE_TEST_DEFAULTS, paths.resource_dir / "defaults", fs::copy_options::recursive);
  }
  fs::path file(const std::string& name) const { return paths.app_data_dir / name; }
  std::string read(const std::string& name) const { return core::read_file(file(name)).value(); }
  // Tests call this before any reload, so it has to work while the data folder does not exist yet.
  // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
  void write(const std::string& name, const std::string& text) const {
    ASSERT_TRUE(core::write_file_atomic(file(name), text));
  }
  // Takes the value out directly, so it suits reloads that are expected to succeed. A test that
  // expects an error calls reload_state itself and looks at the result.
  bool reload() { return run_task(rt.executor(), state::reload_state(shared, sink, paths)).value(); }
};

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // is not replaced again: "a" to "aa" turns "aba" into "aabaa" and ends. The searched text must
  // not be empty.
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

}  // namespace

TEST(ReloadState, FirstRunWritesTheFourFilesThenAnswersFalse) {
  Install in;
  EXPECT_TRUE(in.reload());
  EXPECT_FALSE(in.reload());

  // The preset's UUID differs from run to run, so it is taken from the written config and then
  // expected in both files. That also proves that the selection and the profile list name the same
  // profile.
  auto config = in.read("config.json");
  auto at = config.find("\"launch_profile\": \"");
  ASSERT_NE(at, std::string::npos);
  // The searched text is 19 characters long, up to and including the opening quote of the value,
  // and a hyphenated UUID takes 36.
  const std::string native = config.substr(at + 19, 36);
  EXPECT_NE(native, "00000000-0000-0000-0000-000000000000") << "the selection is repaired to the preset";

  // The paths go into the expected JSON unescaped, which matches as long as the temporary folder's
  // path holds no character that JSON has to escape.
  const std::string expected_config = replace_all(replace_all(R"({
  "launcher": {
    "check_for_updates": true,
    "release_channel": "release",
    "discord_integration": true,
    "theme": "tervane",
    "use_offline_caches": true,
    "verify_offline_caches": false,
    "delete_old_game_caches": true,
    "launch_behavior": "hide",
    "game_cache_path": "@QX@",
    "offline_cache_path": "@OFF@",
    "proxy_asset_downloads": true,
    "enable_easter_eggs": true,
    "language": "en"
  },
  "game": {
    "graphics_api": "dx9",
    "fps_fix": "on",
    "launch_profile": "@NATIVE@",
    "web_player_architecture": "x64",
    "native_resolution": true,
    "reshade": false,
    "reshade_depth": false,
    "graphics_quality": "high"
  }
})", "@QX@", in.paths.qx_cache_dir.string()), "@OFF@", in.paths.offline_cache_dir.string());
  // A byte comparison makes the key order, the two-space indent and the missing newline at the end
  // part of what is tested.
  EXPECT_EQ(config, replace_all(expected_config, "@NATIVE@", native));

  EXPECT_EQ(in.read("launch_profiles.json"), R"({
  "profiles": [
    {
      "uuid": ")" + native + R"(",
      "name": "Native",
      "command": "{}",
      "preset": true,
      "weight": null
    }
  ]
})");
  EXPECT_EQ(in.read("servers.json"), R"({
  "servers": [
    {
      "uuid": "d2026df2-2a6c-4bd0-aa4f-bc9530684cf3",
      "description": "Tervane",
      "ip": null,
      "version": null,
      "endpoint": ")" + std::string(state::default_server_address()) + R"(",
      "trusted": true
    }
  ],
  "favorites": [
    "d2026df2-2a6c-4bd0-aa4f-bc9530684cf3"
  ]
})");
  EXPECT_EQ(in.read("tokens.json"), "{\n  \"tokens\": {}\n}");
  struct stat st {};
  ASSERT_EQ(::stat(in.file("tokens.json").c_str(), &st), 0);
  // The mask drops the file-type bits and keeps the permissions. The file holds sign-in tokens, so
  // only its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ReloadState, BrokenConfigAlertsItsReason) {
  // Column 30 is the closing quote of "light", the end of the value that was refused. The second
  // text is split after \xe7 because the following "a" is a hex digit and would otherwise be read
  // as part of the escape.
  struct Case {
    std::string text, reason;
  } cases[] = {
      {"{\"launcher\": {\"theme\": \"light\"}, \"game\": {}}",
       "unknown variant `light`, expected one of `tervane`, `morvent_dark`, `morvent_light` at line 1 column 30"},
      // Latin-1 bytes, the way an old editor may have saved the file.
      {"{\"launcher\": {\"language\": \"fran\xe7" "ais\"}}", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    Install in;
    in.write("config.json", c.text);
    test_support::LogCapture log("gravlin::state");
    in.reload();
    const std::string message = "Failed to load config: " + c.reason;
    auto alerts = in.sink.events_named("alert");
    ASSERT_EQ(alerts.size(), 1u) << c.reason;
    // The reason is pasted into the expected JSON as it stands; this works because neither case
    // has a quote or backslash in its reason.
    EXPECT_EQ(alerts[0].payload, "{\"variant\":\"warning\",\"message\":\"" + message + "\"}");
    EXPECT_EQ(log.count(spdlog::level::warn, message), 1u);
    // The fallback settings stay in memory, so the user can still repair the file by hand.
    EXPECT_EQ(in.read("config.json"), c.text);
    // The language read at start-up falls back the same way.
    EXPECT_EQ(state::load_language(in.paths), "en");
  }
}

TEST(ReloadState, BrokenConfigIsKeptUntilASettingsChange) {
  Install in;
  const std::string broken = "{\"launcher\": {\"theme\": \"light\"}, \"game\": {}}";
  in.write("config.json", broken);
  in.reload();
  EXPECT_EQ(in.read("config.json"), broken);
  // The second reload shows that the fallback settings kept by the first one are not written over
  // the file later on.
  in.reload();
  EXPECT_EQ(in.read("config.json"), broken);

  // A settings change makes the state's settings the truth again.
  {
    auto s = in.shared.lock_blocking();
    // Must be set before the save, since a failed read leaves config.json protected from being
    // overwritten. Both steps happen under one lock, so the save sees exactly the language set
    // here.
    s->config_writable = true;
    s->config.launcher.language = "he";
    state::save_app_state(*s, in.paths);
  }
  EXPECT_NE(in.read("config.json"), broken);
  EXPECT_EQ(state::load_language(in.paths), "he");
}

TEST(ReloadState, UnreadableStateFilesAreNotOverwritten) {
  Install in;
  fs::create_directories(in.paths.app_data_dir);
  const std::string servers = "{\"servers\": [], \"favorites\": [";   // cut short
  const std::string profiles = "{\"profiles\": [{\"weight\": 1.5}]}";  // a weight that is no integer
  // Well-formed JSON this time, but the keys of the token map have to be UUIDs.
  const std::string tokens = "{\"tokens\": {\"not-a-uuid\": \"x\"}}";
  in.write("servers.json", servers);
  in.write("launch_profiles.json", profiles);
  in.write("tokens.json", tokens);
  in.reload();
  EXPECT_EQ(in.read("servers.json"), servers);
  EXPECT_EQ(in.read("launch_profiles.json"), profiles);
  EXPECT_EQ(in.read("tokens.json"), tokens);
  // The state itself falls back: the official server and the presets.
  auto s = in.shared.lock_blocking();
  ASSERT_EQ(s->servers.size(), 1u);
  EXPECT_EQ(s->servers[0].uuid, state::official_server_uuid());
  ASSERT_EQ(s->launch_profiles.size(), 1u);
  EXPECT_EQ(s->launch_profiles[0].name, "Native");
  EXPECT_TRUE(s->tokens.empty());
}

TEST(ReloadState, RemovesWhatInterruptedWritesLeftBehind) {
  Install in;
  in.reload();
  const std::string servers = in.read("servers.json");
  // What a launcher killed in the middle of its saves leaves: the temporaries, the files untouched.
  in.write("servers.json.0badf00d.tmp", "{\"servers\": [");
  // The leftovers carry eight hex digits between the real file name and ".tmp", and one lies in a
  // subfolder. "notes.tmp" has no such part, so it has to survive the clean-up.
  in.write("config.json.12345678.tmp", "");
  in.write("versions/aaaa.json.9abcdef0.tmp", "{");
  in.write("notes.tmp", "the user's own");
  in.reload();
  for (const char* gone : {"servers.json.0badf00d.tmp", "config.json.12345678.tmp", "versions/aaaa.json.9abcdef0.tmp"})
    EXPECT_FALSE(fs::exists(in.file(gone))) << gone;
  EXPECT_EQ(in.read("notes.tmp"), "the user's own");
  EXPECT_EQ(in.read("servers.json"), servers);
}

TEST(ReloadState, KeepsWhatOnlyTheProcessKnows) {
  Install in;
  in.reload();
  std::shared_ptr<state::ProcessFacts> facts;
  auto proxy_group = std::make_shared<core::TaskGroup>(in.rt.executor());
  const auto server = state::official_server_uuid();
  {
    auto s = in.shared.lock_blocking();
    // Keeps the pointer from before the reload. The hold below is taken on it, so the count of 1
    // read from the state afterwards shows that the reload carried the same object over instead of
    // starting a new one.
    facts = s->running_games;
    s->proxies["http://assets.example/"] = state::ProxyEntry{"http://127.0.0.1:4000", proxy_group, 1};
    s->temporary_tokens[server] = "one-run";
    s->set_windows_hidden(true);
    s->pending_activations.push_back({state::ProtocolActivation::Type::launch_server, server});
  }
  auto game = state::hold_game(facts);
  in.reload();
  EXPECT_EQ(run_task(in.rt.executor(), state::get_running_games(in.shared)), 1u);
  {
    auto s = in.shared.lock_blocking();
    EXPECT_TRUE(s->windows_hidden());
    EXPECT_EQ(s->proxies.count("http://assets.example/"), 1u);
    EXPECT_EQ(s->temporary_tokens.at(server), "one-run");
  }
  EXPECT_EQ(in.read("tokens.json"), "{\n  \"tokens\": {}\n}") << "sign-ins without remember are never written";

  // Taking the activations also empties the list, so the one queued before the reload is delivered
  // once and the second call gets nothing.
  auto first = run_task(in.rt.executor(), state::take_pending_activations(in.shared));
  EXPECT_EQ(state::activations_to_json(first),
            "[{\"type\":\"launch_server\",\"payload\":\"d2026df2-2a6c-4bd0-aa4f-bc9530684cf3\"}]");
  EXPECT_TRUE(run_task(in.rt.executor(), state::take_pending_activations(in.shared)).empty());
  game.release();
  EXPECT_EQ(run_task(in.rt.executor(), state::get_running_games(in.shared)), 0u);
}

TEST(ProcessFacts, GamesAreCountedPerVersionAndSurviveAReload) {
  Install in;
  in.reload();
  // Random identifiers that no registry knows are enough, because a hold is counted by UUID alone.
  const auto a = core::Uuid::random_v4(), b = core::Uuid::random_v4();
  auto facts = in.shared.lock_blocking()->running_games;
  auto first = state::hold_version(facts, a);
  auto second = state::hold_version(facts, a);
  auto other = state::hold_version(facts, b);
  in.reload();
  // Fetched again so that the counts come from the state after the reload, while the three holds
  // were taken before it.
  facts = in.shared.lock_blocking()->running_games;
  EXPECT_EQ(facts->games_using(a), 2u);
  EXPECT_EQ(facts->games_using(b), 1u);
  first.release();
  first.release();  // a second release counts nothing
  EXPECT_EQ(facts->games_using(a), 1u);
  // Moving hands the hold over without counting it twice, so version a stays at 1. Assigning an
  // empty hold to the new owner then gives it up, and a drops to 0 while b keeps its 1.
  auto moved = std::move(second);
  EXPECT_EQ(facts->games_using(a), 1u);
  moved = state::ProcessFacts::VersionHold();
  EXPECT_EQ(facts->games_using(a), 0u);
  EXPECT_EQ(facts->games_using(b), 1u);
  EXPECT_EQ(facts->running_games(), 0u) << "a version hold is not a running-game hold";
}

TEST(ReleaseProxy, LastUserStopsItAndUnknownUrlsChangeNothing) {
  Install in;
  auto group = std::make_shared<core::TaskGroup>(in.rt.executor());
  state::AppState s;
  // Starts with two users. The address without the final slash matches no entry, the next call
  // lowers the count to 1, and the one after removes the entry, so the last call finds nothing to
  // release.
  s.proxies["http://a/"] = {"http://127.0.0.1:1", group, 2};
  state::release_proxy(s, "http://a");  // not the same text
  state::release_proxy(s, "http://a/");
  EXPECT_EQ(s.proxies.at("http://a/").users, 1u);
  state::release_proxy(s, "http://a/");
  EXPECT_TRUE(s.proxies.empty());
  state::release_proxy(s, "http://a/");
  EXPECT_TRUE(s.proxies.empty());
}

TEST(Import, WithoutUpstreamFolderAddsNothing) {
  Install in;
  in.reload();
  // A missing folder counts as an import with nothing in it, not as an error, so value() is
  // expected to hold a result.
  auto counts = run_task(in.rt.executor(), state::import_from_halvestclient(in.shared, in.paths)).value();
  EXPECT_EQ(state::import_counts_to_json(counts), "{\"version_count\":0,\"server_count\":0}");
}

TEST(Import, BrokenVersionsFileFailsAndImportsNoServers) {
  Install in;
  in.reload();
  auto upstream = in.paths.app_data_dir.parent_path() / "HalvestClient";
  fs::create_directories(upstream);
  // The name is a number where a string is required; column 24 is where the 1 stands. The servers
  // file beside it is valid, so an unchanged server list shows that the failure stops the whole
  // import.
  ASSERT_TRUE(core::write_file_atomic(upstream / "versions.json", "{\"versions\": [{\"name\": 1}]}"));
  ASSERT_TRUE(core::write_file_atomic(upstream / "servers.json", R"({"servers":[{"uuid":"11111111-1111-4111-8111-111111111111","ip":"1.2.3.4","version":"v"}],"favorites":[]})"));
  auto r = run_task(in.rt.executor(), state::import_from_halvestclient(in.shared, in.paths));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid type: integer `1`, expected a string at line 1 column 24");
  // The one server is the built-in entry from the reload.
  EXPECT_EQ(in.shared.lock_blocking()->servers.size(), 1u);
}

TEST(Import, ServersAndVersionsFromTheUpstreamClient) {
  Install in;
  in.reload();
  auto upstream = in.paths.app_data_dir.parent_path() / "HalvestClient";
  fs::create_directories(upstream);
  ASSERT_TRUE(core::write_file_atomic(upstream / "versions.json",
                                      R"({"versions":[{"name":"Old","url":"http://h/a/"},{"name":"Dup","url":"http://h/a"}]})"));
  // The same UUID appears twice and is imported once. The first entry also claims to be trusted, a
  // claim that the import must not take over.
  ASSERT_TRUE(core::write_file_atomic(upstream / "servers.json", R"({"servers":[
    {"uuid":"11111111-1111-4111-8111-111111111111","ip":"1.2.3.4","version":"Old","trusted":true},
    {"uuid":"11111111-1111-4111-8111-111111111111","ip":"5.6.7.8","version":"Old"}],"favorites":[]})"));
  auto counts = run_task(in.rt.executor(), state::import_from_halvestclient(in.shared, in.paths)).value();
  // Both entries of the file are new to the registry; they are compared with known versions only.
  EXPECT_EQ(counts.version_count, 2u);
  EXPECT_EQ(counts.server_count, 1u);
  {
    auto s = in.shared.lock_blocking();
    ASSERT_EQ(s->servers.size(), 2u);
    // Index 0 is the built-in server, so the imported one follows it.
    const auto& imported = s->servers[1];
    EXPECT_FALSE(imported.trusted) << "imported servers are never trusted";
    auto& simple = std::get<state::ServerEntry::Simple>(imported.kind);
    ASSERT_EQ(s->versions.versions.size(), 2u);
    EXPECT_EQ(s->versions.versions[0].name, "Old");
    EXPECT_EQ(simple.version, s->versions.versions[0].uuid.to_string()) << "the name became the identifier";
    // The usage count looks for a version's UUID, so it finds this server only because the import
    // replaced the name "Old" with the identifier.
    EXPECT_EQ(state::count_servers_using_version(*s, core::Uuid::parse(simple.version).value()), 1u);
  }
  EXPECT_TRUE(fs::exists(in.paths.app_data_dir / "versions"));
  // A repeated import must recognise what the first one added, so both counts are 0.
  auto again = run_task(in.rt.executor(), state::import_from_halvestclient(in.shared, in.paths)).value();
  EXPECT_EQ(again.version_count, 0u);
  EXPECT_EQ(again.server_count, 0u);
}

TEST(ReloadState, BrokenBuiltInSettingsFailTheReloadAndLoseNoActivation) {
  Install in;
  {
    auto s = in.shared.lock_blocking();
    s->pending_activations.push_back({state::ProtocolActivation::Type::show_existing_server, state::official_server_uuid()});
  }
  // Both cases work on the same Install: the first removes the default config, and the second puts
  // an unfinished one in its place.
  struct Case {
    std::function<void()> damage;
    std::string prefix;
  } cases[] = {
      {[&] { fs::remove(in.paths.resource_dir / "defaults" / "config.json"); }, "Default config not found: "},
      {[&] { ASSERT_TRUE(core::write_file_atomic(in.paths.resource_dir / "defaults" / "config.json", "{")); },
       "Default config is invalid: "},
  };
  for (auto& c : cases) {
    c.damage();
    auto r = run_task(in.rt.executor(), state::reload_state(in.shared, in.sink, in.paths));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with(c.prefix)) << r.error().message;
    // The activation was queued before any reload. A failing reload must leave it in the list, or
    // the user's request would be lost.
    EXPECT_EQ(in.shared.lock_blocking()->pending_activations.size(), 1u);
    EXPECT_FALSE(fs::exists(in.paths.app_data_dir)) << "nothing is saved";
  }
}
