/*
 * Runs registration, sign-in, session and logout against a fake server, and follows a token from
 * the sign-in reply to the `Authorization` header of a session request. A remembered token goes
 * into `tokens` and `tokens.json` and serves repeatedly. One that is not remembered goes into
 * `temporary_tokens`, takes precedence and is used up by the next session request. Signing in also
 * clears the entry's preferred version, so the tests check the server entry along with both maps
 * and the files. Tests release the state lock before they run a command, because the commands take
 * it themselves.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "api/commands.hpp"
#include "api_fixture.hpp"
#include "core/file_write.hpp"
#include "state/tokens.hpp"
#include "test_support/log_capture.hpp"

namespace {

using api_test::ApiTest;
using api_test::text_of;
using test_support::Reply;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Binary mode keeps line breaks as they are on disk. A file that can't be opened gives an empty
// string.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Adds one account to the fake server and wraps the calls that the tests repeat. The default
// password in `login` matches that account, so a test passes another one only to be refused.
class SessionTest : public ApiTest {
 protected:
  SessionTest() { game.add_account("ana", "hunter2", "ana@example.test"); }

  std::string login(bool remember, std::string password = "hunter2") {
    return text_of(run(api::do_login(shared, paths, server, "ana", std::move(password), remember)));
  }
  std::string session() { return text_of(run(api::get_session(shared, server))); }

  // Reads the file afresh, so it shows what was saved and not what is in memory. A missing or
  // unparsable file also gives an empty map, so a test that cares about the file itself has to
  // check for it separately.
  state::TokenMap saved_tokens() {
    auto text = core::read_file(paths.app_data_dir / "tokens.json");
    if (!text) return {};
    auto tokens = state::parse_tokens(*text);
    return tokens ? *tokens : state::TokenMap{};
  }
};

TEST_F(SessionTest, RegistrationRepliesTheBodyAndWhetherTheUserCanSignInNow) {
  test_support::LogCapture log("gravlin");
  // The request is logged under its own logger name, apart from the command's line, so each needs
  // its own capture.
  test_support::LogCapture endpoint_log("gravlin::endpoint");
  EXPECT_EQ(text_of(run(api::do_register(shared, server, "bo", "pw", "bo@example.test"))),
            R"(ok:{"resp":"Account created","can_login":true})");
  EXPECT_EQ(game.account("bo")->email, "bo@example.test");
  EXPECT_EQ(game.http().requests().back().body, R"({"username":"bo","password":"pw","email":"bo@example.test"})");
  // Registration is sent without any token.
  EXPECT_EQ(game.http().requests().back().header("Authorization"), std::nullopt);
  EXPECT_EQ(log.count(spdlog::level::debug, "do_register"), 1u);
  EXPECT_EQ(endpoint_log.count(spdlog::level::debug, "Registering user bo"), 1u);

  // 200: registered, but not signed in yet; an empty e-mail address goes out as null.
  game.set_register_status(200);
  EXPECT_EQ(text_of(run(api::do_register(shared, server, "cy", "pw", ""))),
            R"(ok:{"resp":"Account created; confirm it from the e-mail we sent","can_login":false})");
  EXPECT_EQ(game.http().requests().back().body, R"({"username":"cy","password":"pw","email":null})");

  // 409: the name is taken.
  EXPECT_EQ(text_of(run(api::do_register(shared, server, "ana", "pw", ""))),
            "err:API error 409 Conflict: Username already taken [" + game.url("/account/register") + "]");

  // A registration never signs in.
  auto s = shared.lock_blocking();
  EXPECT_TRUE(s->tokens.empty());
  EXPECT_TRUE(s->temporary_tokens.empty());
}

TEST_F(SessionTest, SignInCommandsFailTheLookupWithoutSending) {
  for (auto uuid : {unknown, plain}) {
    // For an unknown server these commands put the UUID into the message, unlike the server info
    // commands, which say only `Server not found`.
    const std::string expected =
        uuid == unknown ? "err:Server " + unknown.to_string() + " not found" : "err:Server is not an endpoint server";
    EXPECT_EQ(text_of(run(api::do_register(shared, uuid, "a", "b", ""))), expected);
    EXPECT_EQ(text_of(run(api::do_login(shared, paths, uuid, "a", "b", true))), expected);
    EXPECT_EQ(text_of(run(api::get_session(shared, uuid))), expected);
  }
  // Three commands for each of two UUIDs, and none of the six may send a request, so no password
  // leaves for a server that could not be looked up.
  EXPECT_EQ(game.http().request_count(), 0u);
}

TEST_F(SessionTest, RememberedSignInIsSavedOwnerOnlyAndServesEverySession) {
  EXPECT_EQ(login(true), "ok:null");
  ASSERT_EQ(game.login_tokens().size(), 1u);
  const std::string token = game.login_tokens()[0];
  EXPECT_EQ(game.http().requests().back().body, R"({"username":"ana","password":"hunter2"})");

  EXPECT_EQ(saved_tokens(), (state::TokenMap{{server, token}}));
  struct stat st {};
  ASSERT_EQ(::stat((paths.app_data_dir / "tokens.json").c_str(), &st), 0);
  // The mask keeps the permission bits only. 0600 lets the owner read and write and gives nobody
  // else access to the tokens.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The preferred version is gone, in memory and in the servers file written with the tokens.
  EXPECT_EQ(std::get<state::ServerEntry::Endpoint>(entry(server).kind).version, std::nullopt);
  EXPECT_EQ(entry(server).description, "Fake");
  // The entry starts out with `some-version`, so the text would still be in the file if the
  // version had been cleared in memory only.
  EXPECT_THAT(read_text(paths.app_data_dir / "servers.json"), ::testing::Not(HasSubstr("some-version")));

  // Two rounds show that a saved token is not used up: both requests carry the same bearer token,
  // and each reply holds the session token the server issued last.
  for (int i = 0; i < 2; ++i) {
    auto r = session();
    ASSERT_THAT(r, StartsWith("ok:")) << r;
    EXPECT_EQ(r, R"(ok:{"username":"ana","session_token":")" + game.session_tokens().back() + "\"}");
    EXPECT_EQ(game.http().requests().back().header("Authorization"), "Bearer " + token);
    EXPECT_EQ(game.http().requests().back().body, "");
  }
}

TEST_F(SessionTest, SignInWithoutRememberStaysInMemoryForOneSession) {
  EXPECT_EQ(login(false), "ok:null");
  const std::string token = game.login_tokens().at(0);
  {
    auto s = shared.lock_blocking();
    EXPECT_TRUE(s->tokens.empty());
    EXPECT_EQ(s->temporary_tokens, (state::TokenMap{{server, token}}));
    EXPECT_EQ(std::get<state::ServerEntry::Endpoint>(s->servers[0].kind).version, std::nullopt);
  }
  EXPECT_FALSE(std::filesystem::exists(paths.app_data_dir / "tokens.json"));

  EXPECT_THAT(session(), StartsWith(R"(ok:{"username":"ana")"));
  EXPECT_EQ(game.http().requests().back().header("Authorization"), "Bearer " + token);
  // The first session took the temporary token and nothing was saved, so both maps are empty for
  // this server. The command fails without sending, which the request count below confirms.
  EXPECT_EQ(session(), "err:Not logged in");
  EXPECT_EQ(game.http().request_count(), 2u);  // the sign-in and one session
}

TEST_F(SessionTest, ATemporaryTokenGoesFirstAndTheSavedOneStays) {
  ASSERT_EQ(login(true), "ok:null");
  ASSERT_EQ(login(false), "ok:null");
  // `tokens[0]` is the remembered token and `tokens[1]` the temporary one. The first session has
  // to use `tokens[1]` and drop it, and the second falls back to `tokens[0]`, which the later
  // sign-in must not have replaced.
  const auto tokens = game.login_tokens();
  ASSERT_EQ(tokens.size(), 2u);
  ASSERT_THAT(session(), StartsWith("ok:"));
  EXPECT_EQ(game.http().requests().back().header("Authorization"), "Bearer " + tokens[1]);
  ASSERT_THAT(session(), StartsWith("ok:"));
  EXPECT_EQ(game.http().requests().back().header("Authorization"), "Bearer " + tokens[0]);
}

TEST_F(SessionTest, ATrailingLineBreakOfTheTokenIsTrimmed) {
  // The fake server now ends its sign-in reply with a line break. If that were stored, it would
  // end up inside the `Authorization` header, where a line break is not allowed.
  game.set_token_suffix("\r\n");
  ASSERT_EQ(login(true), "ok:null");
  const std::string token = game.login_tokens().at(0);
  EXPECT_EQ(shared.lock_blocking()->tokens.at(server), token);
  EXPECT_EQ(saved_tokens().at(server), token);
  // The server accepts the token it handed out.
  EXPECT_THAT(session(), StartsWith(R"(ok:{"username":"ana")"));
}

TEST_F(SessionTest, RejectedSignInsChangeNothing) {
  EXPECT_EQ(login(true, "wrong"), "err:Incorrect username or password");
  game.override_route("POST", "/auth", Reply::text("maintenance", 503));
  EXPECT_EQ(login(false), "err:API error 503 Service Unavailable: maintenance [" + game.url("/auth") + "]");
  // A 401 from sign-in gives the fixed message whatever its body says, while the 503 above is
  // reported with its status and body.
  game.override_route("POST", "/auth", Reply::text("{\"error\":\"whatever\"}", 401));
  EXPECT_EQ(login(false), "err:Incorrect username or password");
  game.override_route("POST", "/auth", Reply::dropped());
  EXPECT_THAT(login(true), StartsWith("err:Request to " + game.url("/auth") + " failed:"));

  auto s = shared.lock_blocking();
  EXPECT_TRUE(s->tokens.empty());
  EXPECT_TRUE(s->temporary_tokens.empty());
  EXPECT_EQ(std::get<state::ServerEntry::Endpoint>(s->servers[0].kind).version, "some-version");
  // The folder was never created, so a refused sign-in wrote neither tokens nor servers.
  EXPECT_FALSE(std::filesystem::exists(paths.app_data_dir));
}

TEST_F(SessionTest, AnEmptyAnswerIsAnEmptyToken) {
  // A successful status decides that the sign-in worked, even with no text in the body. The map
  // then holds an entry with an empty string, which differs from having no entry.
  game.override_route("POST", "/auth", Reply::text(""));
  ASSERT_EQ(login(false), "ok:null");
  EXPECT_EQ(shared.lock_blocking()->temporary_tokens.at(server), "");
}

TEST_F(SessionTest, ASignInWhoseServerWasDeletedMeanwhileStillKeepsTheToken) {
  // The gate fixes the order: the sign-in request is in flight, the entry is erased, and only then
  // does the answer arrive. The lock can be taken in between because the sign-in does not hold it
  // while it waits.
  auto gate = game.http().make_gate();
  game.override_route("POST", "/auth", Reply::text("late-token").held_by(gate));
  test_support::LogCapture log("gravlin");
  std::thread remover([&] {
    ASSERT_TRUE(game.http().wait_for_in_flight(1));
    {
      auto s = shared.lock_blocking();
      std::erase_if(s->servers, [&](const auto& e) { return e.uuid == server; });
    }
    gate->open();
  });
  EXPECT_EQ(login(false), "ok:null");
  remover.join();
  // Clearing the version finds no entry any more, which is only logged. The token is stored by
  // UUID and needs no entry, so the sign-in still succeeds.
  EXPECT_EQ(log.count(spdlog::level::warn,
                      "Failed to clear preferred version for server: Server with UUID " + server.to_string() + " not found"),
            1u);
  EXPECT_EQ(shared.lock_blocking()->temporary_tokens.at(server), "late-token");
}

TEST_F(SessionTest, AChangeMadeToTheEntryDuringTheSignInIsKept) {
  auto gate = game.http().make_gate();
  game.override_route("POST", "/auth", Reply::text("t").held_by(gate));
  std::thread renamer([&] {
    ASSERT_TRUE(game.http().wait_for_in_flight(1));
    {
      auto s = shared.lock_blocking();
      // Changed while the request is waiting. The command has to clear the version on the entry as
      // it is afterwards: writing back a copy taken before the request would bring the old
      // description back.
      s->servers[0].description = "Renamed";
    }
    gate->open();
  });
  EXPECT_EQ(login(false), "ok:null");
  renamer.join();
  auto e = entry(server);
  EXPECT_EQ(e.description, "Renamed");
  EXPECT_EQ(std::get<state::ServerEntry::Endpoint>(e.kind).version, std::nullopt);
  EXPECT_EQ(std::get<state::ServerEntry::Endpoint>(e.kind).endpoint, game.endpoint());
}

TEST_F(SessionTest, SessionFailures) {
  // A temporary token is used up even when its session request fails.
  ASSERT_EQ(login(false), "ok:null");
  game.override_route("POST", "/auth/session", Reply::text("expired", 401));
  EXPECT_EQ(session(), "err:API error 401 Unauthorized: expired [" + game.url("/auth/session") + "]");
  // The refused request above already took the token, so there is nothing left to send.
  EXPECT_EQ(session(), "err:Not logged in");

  // Remembered this time, because the four sessions that follow all need a token. A temporary one
  // would be gone after the first row, and the others would fail with `Not logged in`.
  ASSERT_EQ(login(true), "ok:null");
  struct Case {
    std::string body, prefix;
  } cases[] = {
      {R"({"username":"ana"})", "err:missing field `session_token` at line 1 column 18"},
      {R"({"username":"ana","session_token":"a","session_token":"b"})", "err:duplicate field `session_token`"},
      {R"({"username":"ana","session_token":null})", "err:invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    game.override_route("POST", "/auth/session", Reply::json(c.body));
    EXPECT_THAT(session(), StartsWith(c.prefix)) << c.body;
  }
  game.override_route("POST", "/auth/session", Reply::json(R"({"username":"ana","session_token":"s","extra":1})"));
  EXPECT_EQ(session(), R"(ok:{"username":"ana","session_token":"s"})");
}

TEST_F(SessionTest, SessionForAnUnknownServerLeavesItsTemporaryTokenAlone) {
  // No entry has this UUID, but a token is stored for it. The lookup has to fail before the token
  // is taken, or the failed call would use it up.
  shared.lock_blocking()->temporary_tokens[unknown] = "kept";
  EXPECT_EQ(text_of(run(api::get_session(shared, unknown))), "err:Server " + unknown.to_string() + " not found");
  EXPECT_EQ(shared.lock_blocking()->temporary_tokens.at(unknown), "kept");
}

TEST_F(SessionTest, LogoutForgetsSavedTokensOnlyAndSaves) {
  const core::Uuid other = core::Uuid::random_v4();
  {
    // Puts the tokens into memory only, so whatever the file holds later was written by a logout.
    auto s = shared.lock_blocking();
    s->tokens[server] = "saved-1";
    s->tokens[other] = "saved-2";
    s->temporary_tokens[server] = "temp";
  }
  EXPECT_EQ(text_of(run(api::do_logout(shared, paths, server))), "ok:null");
  // The whole remaining map is written, so the other server's token appears in the file although
  // only this server was logged out.
  EXPECT_EQ(saved_tokens(), (state::TokenMap{{other, "saved-2"}}));

  // A UUID no server has: nothing to forget, still saved.
  std::filesystem::remove(paths.app_data_dir / "tokens.json");
  EXPECT_EQ(text_of(run(api::do_logout(shared, paths, unknown))), "ok:null");
  EXPECT_EQ(saved_tokens(), (state::TokenMap{{other, "saved-2"}}));

  // Without a UUID, the saved tokens of all servers are forgotten.
  EXPECT_EQ(text_of(run(api::do_logout(shared, paths, std::nullopt))), "ok:null");
  // Checked on its own because `saved_tokens` gives an empty map for a missing file too.
  EXPECT_TRUE(std::filesystem::exists(paths.app_data_dir / "tokens.json"));
  EXPECT_TRUE(saved_tokens().empty());
  EXPECT_EQ(shared.lock_blocking()->temporary_tokens.at(server), "temp");
  // Logging out is purely local; the server is not told.
  EXPECT_EQ(game.http().request_count(), 0u);
  // The temporary token still serves the next session.
  game.override_route("POST", "/auth/session", Reply::json(R"({"username":"ana","session_token":"s"})"));
  EXPECT_EQ(session(), R"(ok:{"username":"ana","session_token":"s"})");
  EXPECT_EQ(game.http().requests().back().header("Authorization"), "Bearer temp");
}

TEST_F(SessionTest, LogoutOverwritesATokensFileThatCouldNotBeRead) {
  std::filesystem::create_directories(paths.app_data_dir);
  { std::ofstream(paths.app_data_dir / "tokens.json") << "{broken"; }
  // Even with this flag false, logout has to write the file. `{broken` does not parse, so the
  // successful parse at the end shows that it was replaced.
  shared.lock_blocking()->tokens_writable = false;
  EXPECT_EQ(text_of(run(api::do_logout(shared, paths, std::nullopt))), "ok:null");
  auto text = core::read_file(paths.app_data_dir / "tokens.json");
  ASSERT_TRUE(text);
  EXPECT_TRUE(state::parse_tokens(*text).has_value()) << *text;
}

}  // namespace
