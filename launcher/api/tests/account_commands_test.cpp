/*
 * Runs the account commands against the fixture's fake game server and compares four things: the
 * reply text, the request as the server received it, the account as the server now holds it, and
 * the log. Tests that need a real session get it from open_session, which goes through the sign-in
 * commands. Where the answer itself matters, override_route replaces the fake's own, and then the
 * session token can be any text. The last test runs the commands in sequence and searches the
 * written log file.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "api/client.hpp"
#include "api/commands.hpp"
#include "api/records.hpp"
#include "api_fixture.hpp"
#include "core/file_write.hpp"
#include "core/log.hpp"
#include "test_support/log_capture.hpp"

namespace {

using api_test::ApiTest;
using api_test::text_of;
using test_support::Reply;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The fake server is a member of the base class, so it already exists when the constructor adds
// the account.
class AccountTest : public ApiTest {
 protected:
  AccountTest() { game.add_account("ana", "hunter2", "ana@example.test"); }

  // Signs in and opens a session the way the front-end does.
  std::string open_session() {
    // Without "remember" the token is temporary, and the get_session call below uses it up, so no
    // login token is left in the state.
    EXPECT_EQ(text_of(run(api::do_login(shared, paths, server, "ana", "hunter2", false))), "ok:null");
    auto r = run(api::get_session(shared, server));
    // EXPECT, because ASSERT cannot be used in a function that returns a value. After a failure
    // the caller gets an empty token and carries on.
    EXPECT_TRUE(r) << r.error().message;
    auto refresh = api::parse_refresh_response(r ? *r : "");
    return refresh ? refresh->session_token : "";
  }
};

TEST_F(AccountTest, AccountInfoGivesNullForAnEmptyAddress) {
  const std::string session = open_session();
  test_support::LogCapture log("gravlin");
  test_support::LogCapture endpoint_log("gravlin::endpoint");
  EXPECT_EQ(text_of(run(api::get_account_info(shared, server, session))),
            R"(ok:{"username":"ana","email":"ana@example.test"})");
  // open_session has already made two requests, so the account request is the last one, not the
  // first.
  EXPECT_EQ(game.http().requests().back().method, "GET");
  EXPECT_EQ(game.http().requests().back().header("Authorization"), "Bearer " + session);
  EXPECT_EQ(log.count(spdlog::level::debug, "get_account_info"), 1u);
  EXPECT_EQ(endpoint_log.count(spdlog::level::debug, "Getting account info"), 1u);

  // An empty address from the server becomes null in the reply. The reverse does not hold: a null
  // or a missing field in the server's answer is an error, as the next two cases show.
  game.override_route("GET", "/account", Reply::json(R"({"username":"ana","email":""})"));
  EXPECT_EQ(text_of(run(api::get_account_info(shared, server, session))), R"(ok:{"username":"ana","email":null})");
  game.override_route("GET", "/account", Reply::json(R"({"username":"ana","email":null})"));
  EXPECT_THAT(text_of(run(api::get_account_info(shared, server, session))),
              StartsWith("err:invalid type: null, expected a string at line 1 column"));
  game.override_route("GET", "/account", Reply::json(R"({"username":"ana"})"));
  EXPECT_THAT(text_of(run(api::get_account_info(shared, server, session))), StartsWith("err:missing field `email`"));
}

// Only do_login has its own words for a 401; here it takes the general form. The first
// "Unauthorized" belongs to the status text, the second is the body the server sent.
TEST_F(AccountTest, AnExpiredSessionIsAnApiErrorWithoutAMessageOfItsOwn) {
  EXPECT_EQ(text_of(run(api::get_account_info(shared, server, "expired"))),
            "err:API error 401 Unauthorized: Unauthorized [" + game.url("/account") + "]");
}

TEST_F(AccountTest, ChangesReachTheAccountAndReplyNull) {
  const std::string session = open_session();
  test_support::LogCapture endpoint_log("gravlin::endpoint");

  // The reply is null whatever the server says, so the effect is checked on the fake's account and
  // on the body it received.
  EXPECT_EQ(text_of(run(api::update_email(shared, server, "new@example.test", session))), "ok:null");
  EXPECT_EQ(game.account("ana")->email, "new@example.test");
  EXPECT_EQ(game.http().requests().back().body, R"({"new_email":"new@example.test"})");
  EXPECT_EQ(game.http().requests().back().header("Content-Type"), "application/json");

  EXPECT_EQ(text_of(run(api::update_password(shared, server, "correct horse", session))), "ok:null");  // a 204
  EXPECT_EQ(game.account("ana")->password, "correct horse");
  EXPECT_EQ(game.http().requests().back().body, R"({"new_password":"correct horse"})");

  EXPECT_EQ(text_of(run(api::send_otp(shared, server, "ana@example.test"))), "ok:null");
  EXPECT_EQ(game.otp_requests(), std::vector<std::string>{"ana@example.test"});
  // send_otp takes no session argument, so it has no token to send.
  EXPECT_EQ(game.http().requests().back().header("Authorization"), std::nullopt);  // even while signed in

  // The password line carries no value at all, and both address lines show *** in place of the
  // address.
  EXPECT_EQ(endpoint_log.count(spdlog::level::debug, "Updating password"), 1u);
  EXPECT_EQ(endpoint_log.count(spdlog::level::debug, "Updating email to ***"), 1u);
  EXPECT_EQ(endpoint_log.count(spdlog::level::debug, "Sending OTP to ***"), 1u);
}

// For these commands the status alone decides. The three answers are text that is not JSON, no
// body at all, and JSON of an unexpected shape; parsing any of them would turn a change that was
// made into an error.
TEST_F(AccountTest, AnyTwoHundredBodyIsDropped) {
  for (auto reply : {Reply::text("<html>not json</html>"), Reply::status_only(204), Reply::json("[1,2]")}) {
    game.override_route("POST", "/account/otp", reply);
    game.override_route("POST", "/account/update/email", reply);
    EXPECT_EQ(text_of(run(api::send_otp(shared, server, "x@example.test"))), "ok:null");
    EXPECT_EQ(text_of(run(api::update_email(shared, server, "x@example.test", "s"))), "ok:null");
  }
}

TEST_F(AccountTest, ARefusedChangeCarriesTheServersBodyAndTheUrl) {
  const std::string session = open_session();
  // The empty password is not stopped on the client side: the server refuses it, and its body
  // appears between the status text and the URL.
  EXPECT_EQ(text_of(run(api::update_password(shared, server, "", session))),
            "err:API error 400 Bad Request: Password too short [" + game.url("/account/update/password") + "]");
  EXPECT_EQ(game.account("ana")->password, "hunter2");
  // With an empty body the separators before and after it meet, which gives the two spaces in the
  // expected text.
  game.override_route("POST", "/account/otp", Reply::text("", 500));
  EXPECT_EQ(text_of(run(api::send_otp(shared, server, "a@example.test"))),
            "err:API error 500 Internal Server Error:  [" + game.url("/account/otp") + "]");
}

// The two ways a lookup can fail: a UUID that is in no entry, and an entry without an API
// endpoint. Each command has to stop there, before any request.
TEST_F(AccountTest, LookupFailuresSendNothing) {
  for (auto uuid : {unknown, plain}) {
    const std::string expected =
        uuid == unknown ? "err:Server " + unknown.to_string() + " not found" : "err:Server is not an endpoint server";
    EXPECT_EQ(text_of(run(api::get_account_info(shared, uuid, "s"))), expected);
    EXPECT_EQ(text_of(run(api::send_otp(shared, uuid, "e@example.test"))), expected);
    EXPECT_EQ(text_of(run(api::update_email(shared, uuid, "e@example.test", "s"))), expected);
    EXPECT_EQ(text_of(run(api::update_password(shared, uuid, "p", "s"))), expected);
  }
  // Nobody signs in during this test, so the count covers the commands above alone.
  EXPECT_EQ(game.http().request_count(), 0u);
}

TEST_F(AccountTest, AccountCommandsReportTheClientsErrors) {
  // The connection already fails at the certificate, so the route plays no part. Only the start of
  // the message is compared, as the rest comes from the TLS failure.
  game.http().use_wrong_certificate(true);
  EXPECT_THAT(text_of(run(api::get_account_info(shared, server, "s"))),
              StartsWith("err:Request to " + game.url("/account") + " failed:"));
  // The right certificate has to be back first, or the next case would fail on TLS before it could
  // time out.
  game.http().use_wrong_certificate(false);
  // The limit is part of the client's options, so a new shared client is put in place; the
  // fixture's destructor restores the usual limit.
  api_test::trust_test_ca(std::chrono::milliseconds(300));
  game.override_route("POST", "/account/update/email", Reply::stall());
  EXPECT_EQ(text_of(run(api::update_email(shared, server, "e@example.test", "s"))),
            "err:Request to " + game.url("/account/update/email") + " failed: timed out after 300 ms");
}

// The whole run of a user's account work, with the launcher's log file switched on: no password,
// token or e-mail address may reach it.
TEST_F(AccountTest, TheLogFileHoldsNoSecrets) {
  TestDir logs;
  core::log::set_stdout_enabled(false);
  core::log::configure_file({.dir = logs.path(), .product_name = "Tervane Launcher", .max_size = 10'000'000});

  // Login tokens now end with a line break. do_login has to strip it, or get_session further down
  // could not send the token.
  game.set_token_suffix("\n");
  EXPECT_EQ(text_of(run(api::do_register(shared, server, "bo", "Pa55-register", "bo-register@example.test"))),
            R"(ok:{"resp":"Account created","can_login":true})");
  // The wrong password contains Pa55 as well, so the search at the end also covers the failed
  // sign-in.
  EXPECT_EQ(text_of(run(api::do_login(shared, paths, server, "bo", "wrong-Pa55", true))),
            "err:Incorrect username or password");
  EXPECT_EQ(text_of(run(api::do_login(shared, paths, server, "bo", "Pa55-register", true))), "ok:null");
  auto refreshed = run(api::get_session(shared, server));
  // Stops the test here on failure, because the next line dereferences the reply.
  ASSERT_TRUE(refreshed) << refreshed.error().message;
  const std::string session = api::parse_refresh_response(*refreshed)->session_token;
  EXPECT_THAT(text_of(run(api::get_account_info(shared, server, session))), HasSubstr("bo-register@example.test"));
  EXPECT_EQ(text_of(run(api::send_otp(shared, server, "bo-otp@example.test"))), "ok:null");
  EXPECT_EQ(text_of(run(api::update_email(shared, server, "bo-new@example.test", session))), "ok:null");
  EXPECT_EQ(text_of(run(api::update_password(shared, server, "Pa55-new", session))), "ok:null");
  auto cookie = run(api::request_cookie(game.endpoint(), session));
  ASSERT_TRUE(cookie) << cookie.error().message;
  EXPECT_EQ(text_of(run(api::do_logout(shared, paths, server))), "ok:null");
  EXPECT_EQ(text_of(run(api::get_info_for_server(shared, server))), "ok:" + game.info_json());

  // Closed before it is read, so that the records are in the file.
  core::log::close_file();
  core::log::set_stdout_enabled(true);
  auto text = core::read_file(logs.path() / "Tervane Launcher.log");
  ASSERT_TRUE(text) << text.error().message;
  // The records are there ...
  for (std::string_view line : {"[DEBUG][gravlin] do_register", "[DEBUG][gravlin::endpoint] Registering user bo",
                                "[DEBUG][gravlin] do_login", "[DEBUG][gravlin::endpoint] Getting session",
                                "[DEBUG][gravlin::endpoint] Sending OTP to ***", "[DEBUG][gravlin::endpoint] Getting cookie",
                                "[DEBUG][gravlin] update_password"})
    EXPECT_THAT(*text, HasSubstr(line));
  // ... and none of the secrets.
  const auto logins = game.login_tokens();
  // One token only: registering and the refused sign-in issue none. The check also guards
  // logins[0] below.
  ASSERT_EQ(logins.size(), 1u);
  // Pa55 is part of every password used above and @example.test of every address, so one search
  // each covers them all.
  for (const std::string& secret : {std::string("Pa55"), std::string("@example.test"), logins[0], session,
                                    cookie->cookie, std::string("login-"), std::string("session-")})
    EXPECT_THAT(*text, ::testing::Not(HasSubstr(secret))) << *text;
}

}  // namespace
