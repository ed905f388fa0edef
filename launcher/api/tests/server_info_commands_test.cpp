/*
 * Runs the commands that ask a game server for its info, announcements, player count and versions,
 * plus the live check, against a fake HTTP server. Replies are compared as text: `ok:` with the
 * JSON, or `err:` with the message. The version tests also follow what a fetch leaves behind: the
 * requests sent, the manifest files, the registry in the shared state and the log lines. State is
 * prepared under its lock in a scope or statement that ends before the command runs, because the
 * command needs that lock too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "api/commands.hpp"
#include "api_fixture.hpp"
#include "qxbuildtool/manifest.hpp"
#include "test_support/log_capture.hpp"

namespace {

using api_test::ApiTest;
using api_test::text_of;
using test_support::Reply;
using ::testing::StartsWith;
using namespace std::chrono_literals;

std::string manifest_of(const core::Uuid& v, std::string_view name = "build") {
  return fmt::format(R"({{"uuid":"{}","asset_url":"https://assets.test/{}/","name":"{}"}})", v, name, name);
}

TEST_F(ApiTest, InfoCommandRepliesTheSevenKeysAndLogsItsLine) {
  test_support::LogCapture log("gravlin");
  // Inserting at 1 puts the extra key right after the opening brace. The reply must equal the
  // unchanged text, so the key has to be dropped on the way through.
  game.override_route("GET", "/", Reply::json(game.info_json().insert(1, R"("motd":"hi",)")));
  auto r = run(api::get_info_for_server(shared, server));
  EXPECT_EQ(text_of(r), "ok:" + game.info_json());
  EXPECT_EQ(log.count(spdlog::level::debug, "get_info_for_server " + server.to_string()), 1u);
}

TEST_F(ApiTest, ServerCommandsFailTheLookupWithoutSending) {
  for (auto uuid : {unknown, plain}) {
    // The two failures stay distinct: one UUID matches no entry, the other belongs to an entry
    // without an endpoint.
    const std::string expected = uuid == unknown ? "err:Server not found" : "err:Server is not an endpoint server";
    EXPECT_EQ(text_of(run(api::get_info_for_server(shared, uuid))), expected);
    EXPECT_EQ(text_of(run(api::get_announcements_for_server(shared, uuid))), expected);
    EXPECT_EQ(text_of(run(api::get_player_count_for_server(shared, uuid))), expected);
    EXPECT_EQ(text_of(run(api::get_versions_for_server(shared, paths, uuid))), expected);
  }
  // Four commands for each of two UUIDs make eight calls, and all of them have to fail before
  // anything is sent.
  EXPECT_EQ(game.http().request_count(), 0u);
}

TEST_F(ApiTest, ServerCommandsUseTheFirstEntryWithTheUuid) {
  {
    auto s = shared.lock_blocking();
    s->servers.push_back(state::ServerEntry{server, std::nullopt, false, state::ServerEntry::Endpoint{std::nullopt, "127.0.0.1:9"}});
  }
  game.set_player_count(3);
  EXPECT_EQ(text_of(run(api::get_player_count_for_server(shared, server))), "ok:3");
}

TEST_F(ApiTest, AnnouncementsAreRepliedAsAJsonString) {
  // The body is Markdown rather than JSON, so its line breaks, quotes and backslash have to be
  // escaped for the reply to be one valid JSON string.
  game.set_announcements("# Hi\n\n\"quoted\" \\ line");
  EXPECT_EQ(text_of(run(api::get_announcements_for_server(shared, server))), R"(ok:"# Hi\n\n\"quoted\" \\ line")");
  // The error gives the address and status but leaves out the body, `oops`.
  game.override_route("GET", "/announcements.md", Reply::text("oops", 503));
  EXPECT_EQ(text_of(run(api::get_announcements_for_server(shared, server))),
            "err:Failed to GET " + game.url("/announcements.md") + ": 503 Service Unavailable");
}

TEST_F(ApiTest, PlayerCountIsTheBareNumber) {
  // The third row is the largest unsigned 64-bit value. It has to come through digit for digit,
  // which a detour through a double would not allow.
  struct Case {
    std::string body, reply;
  } cases[] = {
      {R"({"player_count":12})", "ok:12"},
      {R"({"player_count":0,"max":100})", "ok:0"},
      {R"({"player_count":18446744073709551615})", "ok:18446744073709551615"},
      {R"({"player_count":-1})", "err:invalid value: integer `-1`, expected u64 at line 1 column 18"},
      {R"({"player_count":1.5})", "err:invalid type: floating point `1.5`, expected u64 at line 1 column 19"},
      {R"({"players":3})", "err:missing field `player_count` at line 1 column 13"},
  };
  for (const auto& c : cases) {
    game.override_route("GET", "/status", Reply::json(c.body));
    EXPECT_EQ(text_of(run(api::get_player_count_for_server(shared, server))), c.reply) << c.body;
  }
  game.override_route("GET", "/status", Reply::text("", 404));
  EXPECT_EQ(text_of(run(api::get_player_count_for_server(shared, server))),
            "err:Failed to GET " + game.url("/status") + ": 404 Not Found");
}

TEST_F(ApiTest, PlayerCountOfAServerThatIsDownIsTheClientsError) {
  const std::string url = game.url("/status");
  game.stop();
  auto r = run(api::get_player_count_for_server(shared, server));
  ASSERT_FALSE(r);
  // Only the start is compared, because the text after the colon describes the connection failure
  // and is not fixed here.
  EXPECT_THAT(r.error().message, StartsWith("Request to " + url + " failed:"));
}

// Of six advertised texts, two are not UUIDs and are dropped with a warning. `known` is registered
// already and costs no request, `fresh` and `upper` are fetched, and `missing` is found at neither
// address. The reply still lists `missing`, since it names the valid versions the server
// advertises, not the ones that were stored.
TEST_F(ApiTest, VersionsFetchesOnlyWhatTheRegistryLacksAndRepliesEveryValidUuid) {
  const core::Uuid known = core::Uuid::random_v4();
  const core::Uuid fresh = core::Uuid::random_v4();
  const core::Uuid upper = core::Uuid::random_v4();
  const core::Uuid missing = core::Uuid::random_v4();
  {
    auto s = shared.lock_blocking();
    s->versions.versions.push_back(*qxbuildtool::parse_version_manifest(manifest_of(known, "known")));
  }
  // Braces and capitals are accepted on input, but the reply, the request path and the file name
  // all use the plain lower-case text.
  std::string upper_text = "{" + upper.to_string() + "}";
  std::transform(upper_text.begin(), upper_text.end(), upper_text.begin(), ::toupper);
  game.set_info({.game_versions = {"not-a-uuid", known.to_string(), fresh.to_string(), upper_text, missing.to_string(),
                                   "../../etc/passwd"}});
  // The two manifests sit at different addresses: `fresh` under the bare UUID, `upper` only under
  // the name with `.json`. This makes the command go through its second attempt.
  game.add_manifest(fresh.to_string(), manifest_of(fresh, "fresh"));
  game.add_manifest(upper.to_string() + ".json", manifest_of(upper, "upper"));
  test_support::LogCapture log("gravlin");

  auto r = run(api::get_versions_for_server(shared, paths, server));
  EXPECT_EQ(text_of(r), fmt::format(R"(ok:["{}","{}","{}","{}"])", known, fresh, upper, missing));

  // Only the unknown ones were asked for, and only by their UUID text.
  std::vector<std::string> asked;
  for (const auto& req : game.http().requests()) asked.push_back(req.target);
  // Order matters here: the info request comes first, then each version in advertised order, the
  // bare name before the one with `.json`. That is one request for `fresh` and two each for
  // `upper` and `missing`, six with the info request.
  EXPECT_EQ(asked, (std::vector<std::string>{"/", "/versions/" + fresh.to_string(), "/versions/" + upper.to_string(),
                                             "/versions/" + upper.to_string() + ".json", "/versions/" + missing.to_string(),
                                             "/versions/" + missing.to_string() + ".json"}));
  EXPECT_EQ(log.count(spdlog::level::warn, "Invalid version UUID: not-a-uuid"), 1u);
  EXPECT_EQ(log.count(spdlog::level::warn, "Invalid version UUID: ../../etc/passwd"), 1u);
  EXPECT_EQ(log.count(spdlog::level::debug, "Already have version " + known.to_string()), 1u);
  EXPECT_EQ(log.count(spdlog::level::warn, "Failed to fetch version " + missing.to_string()), 1u);

  // Stored as files and appended to the registry, in the order fetched.
  for (const auto& v : {fresh, upper}) {
    auto file = qxbuildtool::load_version_manifest(paths.app_data_dir / "versions" / (v.to_string() + ".json"));
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->uuid, v);
  }
  EXPECT_FALSE(std::filesystem::exists(paths.app_data_dir / "versions" / (missing.to_string() + ".json")));
  auto s = shared.lock_blocking();
  std::vector<core::Uuid> registry;
  for (const auto& v : s->versions.versions) registry.push_back(v.uuid);
  EXPECT_EQ(registry, (std::vector<core::Uuid>{known, fresh, upper}));
  // Fetched versions join the list of versions but leave `filenames` untouched.
  EXPECT_TRUE(s->versions.filenames.empty());
}

TEST_F(ApiTest, VersionsWithAnEmptyListOrAFailedInfoStoreNothing) {
  game.set_info({.game_versions = {}});
  EXPECT_EQ(text_of(run(api::get_versions_for_server(shared, paths, server))), "ok:[]");
  EXPECT_TRUE(shared.lock_blocking()->versions.versions.empty());

  game.override_route("GET", "/", Reply::json(R"({"server_name":"x"})"));
  auto r = run(api::get_versions_for_server(shared, paths, server));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, StartsWith("missing field `api_version`"));
  // One info request for each of the two calls. Neither an empty list nor a failed info reply
  // leads to a manifest request.
  EXPECT_EQ(game.http().request_count(), 2u);
}

TEST_F(ApiTest, VersionsKeepsAManifestOfAnotherBuildOut) {
  const core::Uuid asked = core::Uuid::random_v4();
  const core::Uuid other = core::Uuid::random_v4();
  game.set_info({.game_versions = {asked.to_string()}});
  // The manifest is valid but carries another UUID than the one it was requested by. That counts
  // as a failed fetch: a warning is logged and nothing is registered, though the reply still lists
  // the requested UUID.
  game.add_manifest(asked.to_string(), manifest_of(other));
  test_support::LogCapture log("gravlin");
  EXPECT_EQ(text_of(run(api::get_versions_for_server(shared, paths, server))), fmt::format(R"(ok:["{}"])", asked));
  EXPECT_EQ(log.count(spdlog::level::warn, "Failed to fetch version " + asked.to_string()), 1u);
  EXPECT_TRUE(shared.lock_blocking()->versions.versions.empty());
}

TEST_F(ApiTest, VersionsStillRegistersWhenTheFolderCannotBeMade) {
  const core::Uuid v = core::Uuid::random_v4();
  game.set_info({.game_versions = {v.to_string(), v.to_string()}});
  game.add_manifest(v.to_string(), manifest_of(v));
  // A file where the data folder should be.
  std::filesystem::create_directories(dir.path());
  { std::ofstream(dir.path() / "file") << "x"; }
  // The data folder is now a regular file, so no folder can be created below it and saving fails.
  // The registry must be filled all the same.
  paths.app_data_dir = dir.path() / "file";
  test_support::LogCapture log("gravlin");
  EXPECT_EQ(text_of(run(api::get_versions_for_server(shared, paths, server))), fmt::format(R"(ok:["{}","{}"])", v, v));
  bool warned = false;
  // The warning is matched by its start, since the reason after the colon is not fixed here.
  for (const auto& rec : log.records())
    warned |= rec.level == spdlog::level::warn &&
              rec.message.starts_with("Failed to import versions for server " + server.to_string() + ": ");
  EXPECT_TRUE(warned);
  auto s = shared.lock_blocking();
  ASSERT_EQ(s->versions.versions.size(), 1u);  // advertised twice, registered once
  EXPECT_EQ(s->versions.versions[0].uuid, v);
}

TEST_F(ApiTest, VersionsDoesNotHoldTheStateWhileItFetches) {
  const core::Uuid v = core::Uuid::random_v4();
  game.set_info({.game_versions = {v.to_string()}});
  game.add_manifest(v.to_string(), manifest_of(v));
  // The gate keeps the manifest reply back until the other thread opens it. That thread takes the
  // state lock first, so a command holding the lock during its fetch would block the opener and
  // never get its manifest.
  auto gate = game.http().make_gate();
  game.override_route("GET", "/versions/" + v.to_string(), Reply::json(manifest_of(v)).held_by(gate));

  std::thread opener([&] {
    ASSERT_TRUE(game.http().wait_for_in_flight(1));
    // The command is waiting for the manifest: the state is free.
    { auto s = shared.lock_blocking(); }
    gate->open();
  });
  EXPECT_EQ(text_of(run(api::get_versions_for_server(shared, paths, server))), fmt::format(R"(ok:["{}"])", v));
  opener.join();
}

TEST_F(ApiTest, LiveCheckAnswersOnlyTwoHundreds) {
  game.override_route("GET", "/ok", Reply::status_only(204));
  game.override_route("GET", "/missing", Reply::text("no", 404));
  game.override_route("GET", "/busy", Reply::text("no", 503));
  test_support::LogCapture log("gravlin");
  EXPECT_EQ(text_of(run(api::live_check(game.url("/ok")))), "ok:true");
  EXPECT_EQ(text_of(run(api::live_check(game.url("/missing")))), "ok:false");
  EXPECT_EQ(text_of(run(api::live_check(game.url("/busy")))), "ok:false");
  EXPECT_EQ(text_of(run(api::live_check("not a url"))), "ok:false");
  EXPECT_EQ(text_of(run(api::live_check("ftp://127.0.0.1/x"))), "ok:false");
  EXPECT_EQ(log.count(spdlog::level::debug, "live_check not a url"), 1u);
  // Only the three HTTP addresses were requested. The text that is no URL and the `ftp` address
  // are answered without reaching the server.
  EXPECT_EQ(game.http().request_count(), 3u);

  // A fresh server: connections to the first one are pooled and keep their certificate.
  test_support::FakeGameServer other_ca;
  other_ca.http().use_wrong_certificate(true);
  other_ca.override_route("GET", "/ok", Reply::status_only(204));
  // The route itself would answer 204, so the false comes from the certificate alone.
  EXPECT_EQ(text_of(run(api::live_check(other_ca.url("/ok")))), "ok:false");

  // With a short limit: a server that answers nothing within it is offline, one whose status is in
  // is online however slowly (or never) its page follows.
  api_test::trust_test_ca(300ms);
  game.override_route("GET", "/slow", Reply::stall());
  // Here 16 of 4096 bytes arrive, and in the next route none. The answer has to come from the
  // status, because waiting for the whole page would run into the limit and turn the first of them
  // into false.
  game.override_route("GET", "/slow-page", Reply::text(std::string(4096, 'x')).stalled_after(16));
  game.override_route("GET", "/slow-error", Reply::text(std::string(4096, 'x'), 500).stalled_after(0));
  EXPECT_EQ(text_of(run(api::live_check(game.url("/slow")))), "ok:false");
  EXPECT_EQ(text_of(run(api::live_check(game.url("/slow-page")))), "ok:true");
  EXPECT_EQ(text_of(run(api::live_check(game.url("/slow-error")))), "ok:false");
}

}  // namespace
