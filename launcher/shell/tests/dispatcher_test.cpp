/*
 * Runs commands by name and JSON argument text against a FakeApp and compares the replies, which
 * text_of flattens to "ok:" plus the JSON or "err:" plus the message. The helper call passes a
 * command to the app's dispatcher, blocks for up to ten seconds until the reply callback runs, and
 * records the thread it ran on, so answers given on the calling thread can be told from those
 * given on the runtime. A case that runs commands builds its own FakeApp and so starts from fresh
 * state and folders. Within a case the commands share that app, and what one command changes is
 * seen by the next.
 */
#include "shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "core/json_writer.hpp"
#include "fake_app.hpp"
#include "test_support/https_server.hpp"

using shell_test::call;
using shell_test::FakeApp;
using shell_test::text_of;

TEST(Dispatcher, TableHoldsTheFiftySixCommandsOnce) {
  auto table = shell::command_table();
  EXPECT_EQ(table.size(), 56u);
  std::set<std::string_view> names, main;
  for (const auto& c : table) {
    // insert yields false in second for a name already present. The size check alone would still
    // pass if one row were doubled and another lost.
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    // The runs value of a row decides which of its two handlers has to be set: main for
    // Runs::main, task otherwise.
    if (c.runs == shell::Runs::main) {
      main.insert(c.name);
      EXPECT_TRUE(c.main) << c.name;
    } else {
      EXPECT_TRUE(c.task) << c.name;
    }
  }
  // The whole set is compared, so a command that moves to or from the main thread fails here in
  // either direction. Eleven of the 56 rows are main commands, which leaves 45 tasks. A new main
  // command has to be added here and to the count above.
  EXPECT_EQ(main, (std::set<std::string_view>{"quit_app", "restart_app", "open_reshade_folder", "get_platform",
                                              "get_qxrunner_version", "get_webplayer_dll_version", "is_debug_mode",
                                              "get_tervane_info", "should_use_custom_titlebar",
                                              "get_reshade_status", "reset_reshade_preset"}));
}

TEST(Dispatcher, NamesMatchExactly) {
  FakeApp app;
  // Near misses of real names: a letter more, other capitals, a trailing space or newline, the
  // empty name, and camel case for get_config. A lookup that trims, folds case or matches prefixes
  // would accept at least one of them.
  for (std::string_view name : {"quit_apps", "Quit_app", "QUIT_APP", "quit_app ", "", "get_config\n", "getConfig"}) {
    bool replied = false;
    // For an unknown name the false return is the whole answer and the callback stays unused. The
    // caller has to look at the return value, because waiting for a reply would never end.
    EXPECT_FALSE(app.dispatcher.dispatch_command(name, "{}", [&](shell::Reply) { replied = true; })) << name;
    EXPECT_FALSE(replied) << name;
  }
  // quit_app would have left a code in exits, so this also shows that none of its variants reached
  // the handler.
  EXPECT_TRUE(app.exits.empty());
}

TEST(Dispatcher, ShortCommandsAnswerAtOnce) {
  FakeApp app;
  // The views point at string literals, and the TEST_ macros are joined to their neighbours by
  // literal concatenation, so the expected texts stay valid for the whole run.
  struct Case {
    std::string_view name, reply;
  } cases[] = {
      {"get_platform", "ok:\"linux\""},
      {"get_webplayer_dll_version", "ok:\"unknown\""},
      {"is_debug_mode", "ok:false"},
      {"should_use_custom_titlebar", "ok:false"},
      {"get_tervane_info",
       "ok:{\"official_server_uuid\":\"d2026df2-2a6c-4bd0-aa4f-bc9530684cf3\",\"official_build_uuid\":\"" TEST_BUILD_UUID
       "\",\"website_url\":\"https://" TEST_SERVER_ADDRESS "\"}"},
  };
  for (const auto& c : cases) {
    auto a = call(app, c.name);
    EXPECT_TRUE(a.known);
    EXPECT_EQ(text_of(a.reply), c.reply) << c.name;
    // call stores the id of the thread that ran the callback. Equality with this thread means the
    // reply was made inside dispatch_command, before call began to wait on its future.
    EXPECT_EQ(a.thread, std::this_thread::get_id()) << c.name << " must answer on the caller's thread";
  }
}

TEST(Dispatcher, ReShadeCommandsWorkInTheAppsFolders) {
  FakeApp app;
  std::string folder;
  // The folder is quoted by the JSON writer, so a temporary path with characters that need
  // escaping still matches the reply.
  core::json::append_quoted(folder, app.statics.reshade_dir.string());
  EXPECT_EQ(text_of(call(app, "get_reshade_status").reply),
            "ok:{\"installed\":false,\"version\":\"6.8.0\",\"folder\":" + folder + ",\"source_url\":\"https://127.0.0.1\"}");
  // The presets come from the resource folder's reshade/.
  EXPECT_EQ(text_of(call(app, "reset_reshade_preset").reply), "err:No such file or directory (os error 2)");
  // FakeApp fills only the defaults folder below resource_dir, so the reset above ends with the
  // system's error 2 until this folder and its presets exist.
  std::filesystem::create_directories(app.statics.resource_dir / "reshade");
  ASSERT_TRUE(core::write_file_atomic(app.statics.resource_dir / "reshade" / "Tervane.ini", "plain"));
  ASSERT_TRUE(core::write_file_atomic(app.statics.resource_dir / "reshade" / "Tervane-Depth.ini", "depth"));
  // ok:null is the reply of a command that succeeds and has no value to return.
  EXPECT_EQ(text_of(call(app, "reset_reshade_preset").reply), "ok:null");
  // The two presets hold different texts, so reading "depth" back shows that this file was copied
  // from its own source and not from Tervane.ini.
  EXPECT_EQ(*core::read_file(app.statics.reshade_dir / "Tervane-Depth.ini"), "depth");
}

TEST(Dispatcher, OpenReshadeFolderCreatesAndOpensIt) {
  FakeApp app;
  const auto dir = app.statics.reshade_dir;
  // Something else in the folder's place: the creation fails with the system's text and number.
  std::filesystem::create_directories(dir.parent_path());
  // A plain file now stands at the path itself. Its parent has to exist first, or this write would
  // fail and the command would be tried on a different situation.
  ASSERT_TRUE(core::write_file_atomic(dir, "a file"));
  EXPECT_EQ(text_of(call(app, "open_reshade_folder").reply), "err:Not a directory (os error 20)");
  // open_path of FakeApp adds to opened, so an empty list shows that the command stopped at the
  // failed creation and did not go on to open the path.
  EXPECT_TRUE(app.opened.empty());
  std::filesystem::remove(dir);
  EXPECT_EQ(text_of(call(app, "open_reshade_folder").reply), "ok:null");
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  // The vector is compared whole: exactly one open, of this folder, over both calls.
  EXPECT_EQ(app.opened, std::vector<std::filesystem::path>{dir});
}

// FakeApp only records the requests, so the process lives on and the replies can be checked as
// well. The appHandle key given to quit_app is not one it reads, and it does no harm.
TEST(Dispatcher, QuitAndRestartAskTheApplication) {
  FakeApp app;
  EXPECT_EQ(text_of(call(app, "quit_app", R"({"appHandle":1})").reply), "ok:null");
  // One exit request with code 0. A second request or another code would make the vectors differ.
  EXPECT_EQ(app.exits, std::vector<int>{0});
  EXPECT_EQ(text_of(call(app, "restart_app").reply), "ok:null");
  EXPECT_EQ(app.restarts, 1);
}

// A reply that starts with "err:invalid args" comes from reading the keys, and any other reply
// comes from the body. For do_login without remember, serverUuid, username and password are
// accepted first and the fourth key is the one reported. With {} for do_register the first key,
// serverUuid, is reported although the others are missing too.
TEST(Dispatcher, TasksReadTheirArgumentsBeforeTheBody) {
  FakeApp app;
  // The JSON quotes are part of this string, so it can be spliced straight into argument text as a
  // value.
  const std::string uuid = "\"d2026df2-2a6c-4bd0-aa4f-bc9530684cf3\"";
  // The rows run in order on one app, so a row that succeeds leaves its change behind for the
  // later ones. The do_launch rows count on no launch having been prepared before them.
  struct Case {
    std::string name, args, reply;
  } cases[] = {
      // a missing key, a null one, one of the wrong type
      {"delete_server", "{}",
       "err:invalid args `uuid` for command `delete_server`: command delete_server missing required key uuid"},
      {"delete_server", R"({"uuid":null})",
       "err:invalid args `uuid` for command `delete_server`: invalid type: null, expected a UUID string"},
      {"delete_server", R"({"uuid":7})",
       "err:invalid args `uuid` for command `delete_server`: invalid type: integer `7`, expected a UUID string"},
      {"validate_cache", R"({"uuid":"abc","offline":false})",
       "err:invalid args `uuid` for command `validate_cache`: UUID parsing failed: "},
      {"validate_cache", "{\"uuid\":" + uuid + "}",
       "err:invalid args `offline` for command `validate_cache`: command validate_cache missing required key offline"},
      {"do_login", "{\"serverUuid\":" + uuid + R"(,"username":"a","password":"b"})",
       "err:invalid args `remember` for command `do_login`: command do_login missing required key remember"},
      {"do_login", "{\"serverUuid\":" + uuid + R"(,"username":"a","password":"b","remember":"yes"})",
       "err:invalid args `remember` for command `do_login`: invalid type: string \"yes\", expected a boolean"},
      // keys are read in the order of the row
      {"do_register", "{}",
       "err:invalid args `serverUuid` for command `do_register`: command do_register missing required key serverUuid"},
      {"add_launch_profile", R"({"name":5,"command":null})",
       "err:invalid args `name` for command `add_launch_profile`: invalid type: integer `5`, expected a string"},
      {"add_launch_profile", R"({"name":"n","command":1.5})",
       "err:invalid args `command` for command `add_launch_profile`: invalid type: floating point `1.5`, expected a string"},
      {"reorder_servers", R"({"order":"x"})",
       "err:invalid args `order` for command `reorder_servers`: invalid type: string \"x\", expected a sequence"},
      {"reorder_servers", "{\"order\":[" + uuid + ",\"nope\"]}",
       "err:invalid args `order` for command `reorder_servers`: UUID parsing failed: "},
      {"update_config", R"({"config":null})",
       "err:invalid args `config` for command `update_config`: invalid type: null, expected struct Config"},
      {"update_config", "{}",
       "err:invalid args `config` for command `update_config`: command update_config missing required key config"},
      {"update_server", R"({"serverEntry":true})",
       "err:invalid args `serverEntry` for command `update_server`: invalid type: boolean `true`, expected struct FlatServer"},
      // optional keys: missing or null both mean absent, so the body runs
      {"do_launch", "{}", "err:No launch prepared"},
      {"do_launch", R"({"sessionToken":null})", "err:No launch prepared"},
      {"do_logout", R"({"serverUuid":"x"})", "err:invalid args `serverUuid` for command `do_logout`: UUID parsing failed: "},
      {"prep_launch", R"({"serverUuid":"00000000-0000-4000-8000-000000000001","versionUuid":)" + uuid + "}",
       "err:Server 00000000-0000-4000-8000-000000000001 not found"},
      {"add_version_manual", R"({"name":"n","assetUrl":"a","mainUrl":null})", "ok:null"},
      {"add_version_manual", R"({"name":"n","assetUrl":"a","mainUrl":[]})",
       "err:invalid args `mainUrl` for command `add_version_manual`: invalid type: sequence, expected a string"},
      // keys a command does not take are ignored
      {"check_for_update", R"({"appHandle":{"x":1}})",
       "err:Request to https://127.0.0.1:1/feed/latest.json failed: "},
      {"delete_server", "{\"uuid\":" + uuid + ",\"extra\":[1,2]}", "err:The Tervane server can't be removed"},
      // upper case and braces are UUID forms too
      {"delete_server", R"({"uuid":"{D2026DF2-2A6C-4BD0-AA4F-BC9530684CF3}"})", "err:The Tervane server can't be removed"},
  };
  for (const auto& c : cases) {
    auto a = call(app, c.name, c.args);
    // This ends the test at an unknown name, since call then returns a default reply whose text
    // would only mislead.
    ASSERT_TRUE(a.known) << c.name;
    const std::string got = text_of(a.reply);
    // UUID reasons belong to the UUID reader, transport reasons to the HTTP client; only their
    // lead-in is fixed here.
    if (c.reply.ends_with("UUID parsing failed: ") || c.reply.ends_with(" failed: ")) {
      // rfind with position 0 looks at the start only, so this is a prefix test. For the uuid
      // "abc" the reply has to begin with the row's text up to "UUID parsing failed: ".
      EXPECT_EQ(got.rfind(c.reply, 0), 0u) << c.name << " " << c.args << " -> " << got;
      // Some reason has to follow the lead-in; a reply that stops at the colon fails.
      EXPECT_GT(got.size(), c.reply.size()) << got;
    } else {
      EXPECT_EQ(got, c.reply) << c.name << " " << c.args;
    }
    // This holds for refused arguments too: the keys are read as part of the task, so even a
    // missing key is reported from a runtime thread and not from inside dispatch_command.
    EXPECT_NE(a.thread, std::this_thread::get_id()) << c.name << " must run on the runtime";
  }
}

TEST(Dispatcher, ATaskDoesNotHoldUpTheDispatcher) {
  FakeApp app;
  // Occupy both runtime threads; the dispatcher must still return at once.
  std::promise<void> release;
  // A shared future can be copied into both waiting tasks, and one set_value then frees them
  // together.
  auto gate = release.get_future().share();
  // Two is the thread count FakeApp gives its runtime. With a larger runtime and the same loop, a
  // thread would stay free and the command could answer early.
  for (int i = 0; i < 2; ++i) boost::asio::post(app.runtime.executor(), [gate] { gate.wait(); });
  std::promise<shell::Reply> done;
  auto start = std::chrono::steady_clock::now();
  // The return value only says that the name is known. It arrives while the command itself cannot
  // have run yet, because both threads wait on the gate.
  EXPECT_TRUE(app.dispatcher.dispatch_command("check_for_update", "{}", [&](shell::Reply r) { done.set_value(std::move(r)); }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  auto fut = done.get_future();
  // A wait of zero only asks for the present state: no reply yet, so the work was queued and not
  // done on the calling thread.
  EXPECT_EQ(fut.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Frees both threads, and only now can the command run to its reply.
  release.set_value();
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // FakeApp points the release feed at a loopback port where nothing listens, so the request fails
  // quickly. Only the start is compared, as the rest is the transport's own wording.
  EXPECT_TRUE(text_of(fut.get()).starts_with("err:Request to https://127.0.0.1:1/feed/latest.json failed"));
}

// The dispatcher ends while a command waits for a server that never answers: the command is
// cancelled and has replied by the time the end returns.
TEST(Dispatcher, ItsEndCancelsTheCommandsStillRunning) {
  FakeApp app;
  test_support::HttpsServer server({.tls = false});
  server.route("GET", "/silent", test_support::Reply::stall());
  // Declared outside the inner block because the callback writes to it while the dispatcher is
  // being destroyed.
  std::promise<shell::Reply> done;
  auto replied = done.get_future();
  {
    // A second dispatcher over the same app, so its end can be observed while the app, its runtime
    // and its own dispatcher live on.
    shell::Dispatcher dispatcher(app);
    EXPECT_TRUE(dispatcher.dispatch_command("live_check", "{\"url\":\"" + server.plain_url("/silent") + "\"}",
                                            [&](shell::Reply r) { done.set_value(std::move(r)); }));
    // The request has to have reached the server first. Otherwise the dispatcher could end before
    // the command had begun to wait, and the cancelling of a request under way would go unchecked.
    ASSERT_TRUE(server.wait_for_requests(1));
    EXPECT_EQ(dispatcher.running(), 1u);
  }
  // A zero wait accepts only a reply that is already there, so the destructor may not leave the
  // callback for later.
  ASSERT_EQ(replied.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(text_of(replied.get()), "ok:false");  // the check's answer for a server that did not answer
}

TEST(Dispatcher, StateCommandsAnswerFromTheState) {
  FakeApp app;
  auto server = core::Uuid::parse("d2026df2-2a6c-4bd0-aa4f-bc9530684cf3").value();
  // The lock is a temporary that ends with the statement. Kept in a variable, it would still be
  // held when the commands below need the state. The result of hold_game stays in scope, so the
  // count asked for next is 1.
  auto game = state::hold_game(app.shared->lock_blocking()->running_games);
  app.shared->lock_blocking()->pending_activations.push_back({state::ProtocolActivation::Type::launch_server, server});
  EXPECT_EQ(text_of(call(app, "get_running_games").reply), "ok:1");
  EXPECT_EQ(text_of(call(app, "take_pending_activations").reply),
            R"(ok:[{"type":"launch_server","payload":"d2026df2-2a6c-4bd0-aa4f-bc9530684cf3"}])");
  // Taking empties the list: the activation was handed out by the call before, so a second take
  // finds none.
  EXPECT_EQ(text_of(call(app, "take_pending_activations").reply), "ok:[]");
  // With no versions the reply still has both keys, an empty array and an empty object, and not
  // null.
  EXPECT_EQ(text_of(call(app, "get_versions").reply), R"(ok:{"versions":[],"filenames":{}})");
}

// The version and cache commands answer from their module with its texts.
TEST(Dispatcher, BuildCommandsReachTheirBodies) {
  FakeApp app;
  // The closing brace is left off so that each row can add its own keys before ending the object.
  const std::string unknown = "{\"uuid\":\"3f1c2a40-8e5b-4c7d-9a61-0b2d3e4f5a6b\"";
  // The two complete download_cache rows show an order inside the body: offline false answers "Not
  // implemented" even for an unknown version, while offline true gets as far as the lookup.
  // Without repair neither happens, since the missing key is reported first.
  struct Case {
    std::string name, args, reply;
  } cases[] = {
      {"prepare_game_files", unknown + "}", "err:Version not found"},
      {"validate_cache", unknown + R"(,"offline":true})", "err:Version not found"},
      {"download_cache", unknown + R"(,"offline":false,"repair":false})", "err:Not implemented"},
      {"download_cache", unknown + R"(,"offline":true,"repair":true})", "err:Version not found"},
      {"delete_cache", unknown + R"(,"offline":false})", "err:Version not found"},
      {"remove_version", unknown + R"(,"deleteCaches":true})", "err:Version not found"},
      {"open_folder_for_version", unknown + R"(,"offline":true})", "err:Version not found"},
      {"import_version", R"({"uri":"HTTPS://127.0.0.1:9/v.json"})", "err:Invalid manifest"},
      {"download_cache", unknown + R"(,"offline":true})",
       "err:invalid args `repair` for command `download_cache`: command download_cache missing required key repair"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(call(app, c.name, c.args).reply), c.reply) << c.name << " " << c.args;

  // A build added through one command is found by the next.
  EXPECT_EQ(text_of(call(app, "add_version_manual", R"({"name":"Mine","assetUrl":"https://127.0.0.1:9/a/"})").reply),
            "ok:null");
  // The id is made by the command, so it is read back from the state. back() needs a non-empty
  // list, which the successful add just above provides.
  const std::string added = app.shared->lock_blocking()->versions.versions.back().uuid.to_string();
  const std::string args = "{\"uuid\":\"" + added + "\",\"offline\":true}";
  // The version is now found, so the answer moves on from "Version not found" to the next
  // obstacle, its folder.
  EXPECT_EQ(text_of(call(app, "open_folder_for_version", args).reply), "err:Cache directory does not exist");
  std::filesystem::create_directories(std::filesystem::path(app.statics.offline_cache_dir) / added);
  EXPECT_EQ(text_of(call(app, "open_folder_for_version", args).reply), "ok:null");
  // One entry only: the earlier calls that failed did not open anything.
  EXPECT_EQ(app.opened, std::vector<std::filesystem::path>{app.statics.offline_cache_dir / added});
  EXPECT_EQ(text_of(call(app, "remove_version", "{\"uuid\":\"" + added + "\",\"deleteCaches\":true}").reply), "ok:null");
  EXPECT_FALSE(std::filesystem::exists(app.statics.offline_cache_dir / added));
  // Same arguments as before, but the version has left the state, so the lookup fails again.
  EXPECT_EQ(text_of(call(app, "open_folder_for_version", args).reply), "err:Version not found");
}

// Without a network: every server API command reads its keys and runs its body up to the server
// lookup. (The three that also write files need the process's paths record and are left out.)
TEST(Dispatcher, ServerApiCommandsReadTheirKeysAndReachTheirBodies) {
  FakeApp app;
  // The known id belongs to a server without an endpoint and the other id to no server. The first
  // stops a body at the check of the server's kind, the second at the lookup, so neither gets as
  // far as a request.
  const std::string known = "3f1c2a40-8e5b-4c7d-9a61-0b2d3e4f5a6b";
  const std::string unknown = "d2026df2-2a6c-4bd0-aa4f-bc9530684cf3";
  app.shared->lock_blocking()->servers.push_back(
      state::ServerEntry{core::Uuid::parse(known).value(), std::nullopt, false, state::ServerEntry::Simple{"127.0.0.1", "v"}});
  const std::string plain_server = "{\"serverUuid\":\"" + known + "\"";
  const std::string unknown_server = "{\"serverUuid\":\"" + unknown + "\"";
  const std::string not_endpoint = "err:Server is not an endpoint server";
  // The session and account commands put the id in this message, while the commands that take a
  // uuid key answer with the plain "Server not found".
  const std::string not_found = "err:Server " + unknown + " not found";
  // Keys are read before the server is looked at: do_login on the known server with remember 1
  // reports the argument and not the missing endpoint. For live_check, text that is no URL is a
  // normal ok:false, but null is an argument error.
  struct Case {
    std::string name, args, reply;
  } cases[] = {
      {"get_info_for_server", "{\"uuid\":\"" + unknown + "\"}", "err:Server not found"},
      {"get_info_for_server", "{\"uuid\":\"" + known + "\"}", not_endpoint},
      {"get_announcements_for_server", "{\"uuid\":\"" + unknown + "\"}", "err:Server not found"},
      {"get_player_count_for_server", "{\"uuid\":\"" + known + "\"}", not_endpoint},
      {"get_versions_for_server", "{}",
       "err:invalid args `uuid` for command `get_versions_for_server`: command get_versions_for_server missing required key uuid"},
      {"do_register", unknown_server + R"(,"username":"u","password":"p","email":""})", not_found},
      {"do_register", unknown_server + R"(,"username":"u","password":"p"})",
       "err:invalid args `email` for command `do_register`: command do_register missing required key email"},
      {"do_login", plain_server + R"(,"username":"u","password":"p","remember":1})",
       "err:invalid args `remember` for command `do_login`: invalid type: integer `1`, expected a boolean"},
      {"do_logout", R"({"serverUuid":5})",
       "err:invalid args `serverUuid` for command `do_logout`: invalid type: integer `5`, expected a UUID string"},
      {"get_session", unknown_server + "}", not_found},
      {"get_session", plain_server + "}", not_endpoint},
      {"get_account_info", unknown_server + R"(,"sessionToken":"s"})", not_found},
      {"get_account_info", unknown_server + "}",
       "err:invalid args `sessionToken` for command `get_account_info`: command get_account_info missing required key sessionToken"},
      {"send_otp", plain_server + R"(,"email":"e"})", not_endpoint},
      {"update_email", unknown_server + R"(,"newEmail":"e","sessionToken":"s"})", not_found},
      {"update_email", unknown_server + R"(,"sessionToken":"s"})",
       "err:invalid args `newEmail` for command `update_email`: command update_email missing required key newEmail"},
      {"update_password", plain_server + R"(,"newPassword":"p","sessionToken":"s"})", not_endpoint},
      {"update_password", plain_server + R"(,"newPassword":"p"})",
       "err:invalid args `sessionToken` for command `update_password`: command update_password missing required key sessionToken"},
      {"live_check", R"({"url":"no url at all"})", "ok:false"},
      {"live_check", R"({"url":null})", "err:invalid args `url` for command `live_check`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto a = call(app, c.name, c.args);
    ASSERT_TRUE(a.known) << c.name;
    EXPECT_EQ(text_of(a.reply), c.reply) << c.name << " " << c.args;
  }
}

TEST(Dispatcher, JsonStringEscapes) {
  EXPECT_EQ(shell::json_string("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
  EXPECT_EQ(shell::json_string("פתיחה"), "\"פתיחה\"");
}
