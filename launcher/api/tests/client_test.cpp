/*
 * Tests the layer beneath the commands: error texts, request bodies, charset decoding, endpoint
 * lookup and the HTTP calls themselves. The plain tests call pure functions, while those on
 * ApiTest get a fresh fake server and launcher state each. Many compare whole error messages,
 * because that text is what a command passes on. Two styles of call are covered: send_api_request
 * hands back an answer whatever its status, while calls such as fetch_server_info and
 * request_cookie turn a refusal into an error.
 */
#include "api/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api_fixture.hpp"
#include "test_support/log_capture.hpp"

namespace {

using api_test::ApiTest;
using test_support::Reply;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// The error text is built as status text, colon, body, then the URL in brackets. With an empty
// body, two spaces remain before the bracket.
TEST(ApiClient, StatusTextAndApiErrorText) {
  EXPECT_EQ(api::status_text(404), "404 Not Found");
  EXPECT_EQ(api::status_text(409), "409 Conflict");
  EXPECT_EQ(api::status_text(401), "401 Unauthorized");
  // A code without a known name still gives a complete text, with a fixed placeholder for the
  // name.
  EXPECT_EQ(api::status_text(599), "599 <unknown status code>");
  EXPECT_EQ(api::format_api_error("https://h:1/account", 500, "").message,
            "API error 500 Internal Server Error:  [https://h:1/account]");
  EXPECT_EQ(api::format_api_error("https://h/a", 400, "too short").message, "API error 400 Bad Request: too short [https://h/a]");

  // A long body is quoted by its first 300 bytes, cut between characters, never inside one.
  const std::string exact(api::error_body_quote, 'e');
  // A body of exactly the limit is quoted whole and gets no ellipsis.
  EXPECT_EQ(api::format_api_error("https://h/a", 500, exact).message, "API error 500 Internal Server Error: " + exact + " [https://h/a]");
  // 50 MiB of body still gives a message of ordinary length: 300 bytes and the ellipsis that marks
  // the cut.
  EXPECT_EQ(api::format_api_error("https://h/a", 500, std::string(50u << 20, 'p')).message,
            "API error 500 Internal Server Error: " + std::string(300, 'p') + "… [https://h/a]");
  const std::string wide = std::string(299, 'w') + "\u00e9\u00e9";  // the first é spans bytes 299 and 300
  // The body has 303 bytes, so it must be shortened. A cut at 300 would split the first é, so that
  // character is left out whole and 299 bytes are quoted.
  EXPECT_EQ(api::format_api_error("https://h/a", 502, wide).message,
            "API error 502 Bad Gateway: " + std::string(299, 'w') + "… [https://h/a]");
}

// The bodies are compared as text, not as parsed JSON, so a change in key order or spacing fails
// here too.
TEST(ApiClient, RequestBodiesKeepTheirKeyOrderAndSendANullEmail) {
  // The quote inside the password has to be escaped, or it would end the JSON string early.
  EXPECT_EQ(api::login_request_json("u", "p\"w"), R"({"username":"u","password":"p\"w"})");
  EXPECT_EQ(api::register_request_json("u", "p", std::nullopt), R"({"username":"u","password":"p","email":null})");
  EXPECT_EQ(api::register_request_json("u", "p", std::string("e@x.test")),
            R"({"username":"u","password":"p","email":"e@x.test"})");
  EXPECT_EQ(api::new_password_request_json("n"), R"({"new_password":"n"})");
  EXPECT_EQ(api::new_email_request_json("n@x.test"), R"({"new_email":"n@x.test"})");
  EXPECT_EQ(api::otp_request_json("o@x.test"), R"({"email":"o@x.test"})");
}

// The text is UTF-8 whatever the body's charset was. The Latin-1 byte e9 is é and becomes the two
// bytes c3 a9; a byte that is invalid in its charset becomes ef bf bd, the replacement character.
TEST(ApiClient, BodiesAreDecodedByTheirCharset) {
  struct Case {
    // In the strings below, a hex escape takes in every hex digit that follows it. A new case must
    // not put 0-9 or a-f directly after one.
    std::string content_type, body, text;
  } cases[] = {
      {"text/plain; charset=ISO-8859-1", "caf\xe9", "caf\xc3\xa9"},
      {"text/plain;charset=\"latin1\"", "\xe9t\xe9", "\xc3\xa9t\xc3\xa9"},
      {"text/plain", "ok \xff end", "ok \xef\xbf\xbd end"},                 // UTF-8 by default, bad bytes replaced
      {"text/plain; charset=utf-8", "\xc3\xa9", "\xc3\xa9"},
      {"text/plain; charset=no-such-charset", "\xc3\xa9\xff", "\xc3\xa9\xef\xbf\xbd"},  // unknown: UTF-8
      {"text/plain; charset=us-ascii", "a\x80z", "a\xef\xbf\xbdz"},
  };
  for (const auto& c : cases) {
    // Built by hand, as the decoding depends on nothing but the header and the body.
    core::http::Response r;
    r.headers = {{"Content-Type", c.content_type}};
    r.body = c.body;
    EXPECT_EQ(api::body_text(r), c.text) << c.content_type;
  }
}

TEST_F(ApiTest, ServerInfoComesFromTheRootAndItsUrlEndsWithTheEndpoint) {
  game.set_info({.server_name = "Named", .game_versions = {"a"}});
  auto info = run(api::fetch_server_info(game.endpoint()));
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->server_name, "Named");
  EXPECT_EQ(info->game_versions, std::vector<std::string>{"a"});
  auto reqs = game.http().requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/");
  EXPECT_EQ(reqs[0].header("User-Agent"), "tervane-launcher/0.9.1");

  game.override_route("GET", "/", Reply::text("gone", 404));
  auto missing = run(api::fetch_server_info(game.endpoint()));
  ASSERT_FALSE(missing);
  // The URL in the message has no slash at the end, although the request target seen above is "/".
  EXPECT_EQ(missing.error().message, "Failed to GET https://" + game.endpoint() + ": 404 Not Found");
}

TEST_F(ApiTest, FetchTextTracesTheRequestAndTheBodyOnTheUtilityTarget) {
  // Opened before the call, since it has to be there when the lines are written.
  test_support::LogCapture util("gravlin::util");
  game.set_announcements("# Hello");
  auto text = run(api::fetch_text(game.url("/announcements.md")));
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "# Hello");
  EXPECT_EQ(util.count(spdlog::level::trace, "=> GET " + game.url("/announcements.md")), 1u);
  EXPECT_EQ(util.count(spdlog::level::trace, "<= # Hello"), 1u);
}

TEST_F(ApiTest, InfoRepliesThatAreNotTheRecordFailWithTheReaderText) {
  // The record without its last field and its closing brace, so that each case below can finish it
  // in its own way.
  const std::string head =
      R"({"server_name":"S","api_version":"1","secure_apis_enabled":true,"game_versions":[],"login_address":"l",)"
      R"("email_required":false)";
  // Closed straight away: custom_loading_screen is absent, and the error has to name it. Only the
  // start is compared, so the column may change with the length of the record.
  game.override_route("GET", "/", Reply::json(head + "}"));
  auto missing = run(api::fetch_server_info(game.endpoint()));
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message, StartsWith("missing field `custom_loading_screen` at line 1 column"));

  // Unknown fields are skipped, even nested ones, and blank lines after the record are allowed. A
  // newer server can therefore add fields without breaking the launcher.
  game.override_route("GET", "/", Reply::json(head + R"(,"custom_loading_screen":true,"extra":{"a":[1]}})" + "\n\n"));
  auto extra = run(api::fetch_server_info(game.endpoint()));
  ASSERT_TRUE(extra) << extra.error().message;
  EXPECT_TRUE(extra->custom_loading_screen);

  // Here the record itself is complete, but a second value follows it. Anything but white space
  // after the record makes the whole answer invalid.
  game.override_route("GET", "/", Reply::json(head + R"(,"custom_loading_screen":true} {})"));
  auto trailing = run(api::fetch_server_info(game.endpoint()));
  ASSERT_FALSE(trailing);
  EXPECT_THAT(trailing.error().message, StartsWith("trailing characters at line 1 column"));
}

// The token and the body are independent options, and each brings its own header only when it is
// given.
TEST_F(ApiTest, AccountExchangeSendsTheBearerAndJsonOnlyWhenGiven) {
  game.override_route("POST", "/x", Reply::text("fine", 202));
  auto with = run(api::send_api_request(core::http::Method::post, game.url("/x"), std::string("tok-1"),
                                        std::string(R"({"a":1})")));
  ASSERT_TRUE(with) << with.error().message;
  EXPECT_EQ(with->status, 202);
  EXPECT_EQ(with->body, "fine");
  auto without = run(api::send_api_request(core::http::Method::post, game.url("/x"), std::nullopt, std::nullopt));
  ASSERT_TRUE(without) << without.error().message;

  auto reqs = game.http().requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].body, R"({"a":1})");
  EXPECT_EQ(reqs[1].header("Authorization"), std::nullopt);
  // The content type follows the body, not the method: a POST without a body has none.
  EXPECT_EQ(reqs[1].header("Content-Type"), std::nullopt);
  EXPECT_EQ(reqs[1].body, "");
}

// A 401 is a result here, not an error, so callers have to look at the status themselves. do_login
// depends on this to give a wrong password its own message.
TEST_F(ApiTest, AnAccountExchangeReadsTheBodyWhateverTheStatus) {
  game.override_route("GET", "/account", Reply::text("token expired", 401));
  auto r = run(api::send_api_request(core::http::Method::get, game.url("/account"), std::string("t"), std::nullopt));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 401);
  EXPECT_EQ(r->body, "token expired");
}

TEST_F(ApiTest, ATokenWithALineBreakIsRefusedWithoutShowingIt) {
  // Sent as it is, this token would end its header line and start another one, "X: y". The call
  // fails before anything goes out, and the message names the header but not the value. This
  // refusal is why do_login strips line breaks from the end of a token.
  auto r = run(api::send_api_request(core::http::Method::post, game.url("/auth/session"), std::string("secret\r\nX: y"),
                                     std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, HasSubstr("Authorization"));
  EXPECT_THAT(r.error().message, ::testing::Not(HasSubstr("secret")));
  EXPECT_EQ(game.http().request_count(), 0u);
}

// Four failures in which no answer arrives. All share the start "Request to <url> failed:", and
// only the timeout has a fixed text after it, so the others are compared by their start.
TEST_F(ApiTest, FailuresWithoutAResponseAreTheClientsText) {
  // A certificate from a CA nobody trusts.
  game.http().use_wrong_certificate(true);
  auto tls = run(api::fetch_text(game.url("/status")));
  ASSERT_FALSE(tls);
  EXPECT_THAT(tls.error().message, StartsWith("Request to " + game.url("/status") + " failed:"));
  // Put back at once, or the cases below would fail on the certificate and never reach their own
  // failure.
  game.http().use_wrong_certificate(false);

  // A connection closed instead of an answer.
  game.override_route("POST", "/cookie", Reply::dropped());
  auto dropped = run(api::request_cookie(game.endpoint(), "s"));
  ASSERT_FALSE(dropped);
  EXPECT_THAT(dropped.error().message, StartsWith("Request to " + game.url("/cookie") + " failed:"));

  // An answer later than the (shortened) time limit.
  api_test::trust_test_ca(300ms);
  // A stalled route gives no answer within the 300 ms, so the limit is what ends the request.
  game.override_route("GET", "/status", Reply::stall());
  auto slow = run(api::fetch_text(game.url("/status")));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message, "Request to " + game.url("/status") + " failed: timed out after 300 ms");

  // Nothing listening any more.
  const std::string url = game.url("/status");
  // This has to be the last case, because no request can succeed once the server is stopped. The
  // URL was taken while it still ran.
  game.stop();
  auto down = run(api::fetch_text(url));
  ASSERT_FALSE(down);
  EXPECT_THAT(down.error().message, StartsWith("Request to " + url + " failed:"));
}

TEST_F(ApiTest, ManifestsComeFromThePlainPathThenTheJsonFile) {
  const core::Uuid v = core::Uuid::random_v4();
  // Doubled braces stand for single ones in a format string, so the result is plain JSON with the
  // UUID filled in.
  const std::string manifest = fmt::format(R"({{"uuid":"{}","asset_url":"https://assets.test/b/"}})", v);
  test_support::LogCapture endpoint_log("gravlin::endpoint");

  // Only the .json file exists at first, so the plain path is refused and the second attempt
  // brings the manifest: two requests.
  game.add_manifest(v.to_string() + ".json", manifest);
  auto second = run(api::get_version_from_server(game.endpoint(), v));
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->uuid, v);
  EXPECT_EQ(second->asset_url, "https://assets.test/b/");
  auto reqs = game.http().requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/versions/" + v.to_string());
  EXPECT_EQ(reqs[1].target, "/versions/" + v.to_string() + ".json");
  // One line for each version asked for, not one for each attempt.
  EXPECT_EQ(endpoint_log.count(spdlog::level::debug, "Fetching version " + v.to_string()), 1u);

  // The earlier requests are cleared so that the count below starts at zero. With the plain path
  // present, the .json file is not asked for.
  game.http().clear_requests();
  game.add_manifest(v.to_string(), manifest);
  ASSERT_TRUE(run(api::get_version_from_server(game.endpoint(), v)));
  EXPECT_EQ(game.http().request_count(), 1u);

  // Neither path: the second attempt's text, logged as an error.
  const core::Uuid absent = core::Uuid::random_v4();
  auto none = run(api::get_version_from_server(game.endpoint(), absent));
  ASSERT_FALSE(none);
  const std::string expected = "Failed to GET " + game.url("/versions/" + absent.to_string() + ".json") + ": 404 Not Found";
  EXPECT_EQ(none.error().message, expected);
  EXPECT_EQ(endpoint_log.count(spdlog::level::err, "Failed to fetch version " + absent.to_string() + ": " + expected), 1u);

  // A manifest of another build.
  const core::Uuid asked = core::Uuid::random_v4();
  // The manifest found under this path names v, not the UUID that was asked for. The message gives
  // the UUID found first and the one requested second.
  game.add_manifest(asked.to_string(), manifest);
  auto other = run(api::get_version_from_server(game.endpoint(), asked));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, "Version mismatch: " + v.to_string() + " != " + asked.to_string());
}

TEST_F(ApiTest, EndpointLookupTakesTheFirstEntryAndNamesTheFailure) {
  // The lookup works on state that the caller has already locked, so the test holds the lock for
  // its whole length.
  auto s = shared.lock_blocking();
  // A second entry with the same UUID but another endpoint. The lookup has to return the fixture's
  // entry, which comes first, and not "second:1".
  s->servers.push_back(state::ServerEntry{server, std::nullopt, false, state::ServerEntry::Endpoint{std::nullopt, "second:1"}});
  EXPECT_EQ(api_test::text_of(api::endpoint_for_server(*s, server, api::LookupErrors::info)), "ok:" + game.endpoint());
  // The last argument chooses the wording alone: info leaves the UUID out, account names it.
  EXPECT_EQ(api_test::text_of(api::endpoint_for_server(*s, unknown, api::LookupErrors::info)), "err:Server not found");
  EXPECT_EQ(api_test::text_of(api::endpoint_for_server(*s, unknown, api::LookupErrors::account)),
            "err:Server " + unknown.to_string() + " not found");
  EXPECT_EQ(api_test::text_of(api::endpoint_for_server(*s, plain, api::LookupErrors::account)),
            "err:Server is not an endpoint server");
}

// Every refused body here is one byte over its cap and made of filler that is no valid record. The
// size error therefore also shows that the cap is applied before the body is parsed.
TEST_F(ApiTest, EachKindOfAnswerHasItsCap) {
  const std::string ep = game.endpoint();
  auto refused = [&](const std::string& path, const char* cap) {
    return "Request to https://" + ep + path + " failed: the answer is larger than the " + cap + " limit";
  };
  // Generic, because the calls return results of different types; a success becomes "ok", so all
  // cases compare as strings.
  auto error_of = [](const auto& r) { return r ? std::string("ok") : r.error().message; };
  const std::string over_record(api::record_body_cap + 1, ' ');

  game.override_route("GET", "/", Reply::json(over_record));
  // The path is empty because the URL of the root carries no slash at its end.
  EXPECT_EQ(error_of(run(api::fetch_server_info(ep))), refused("", "1 MiB"));
  game.override_route("GET", "/status", Reply::json(over_record));
  // Without a second argument, fetch_text uses the same cap as a record.
  EXPECT_EQ(error_of(run(api::fetch_text(game.url("/status")))), refused("/status", "1 MiB"));
  game.override_route("POST", "/cookie", Reply::json(over_record));
  EXPECT_EQ(error_of(run(api::request_cookie(ep, "token"))), refused("/cookie", "1 MiB"));
  // An error page too: its body is read within the cap, whatever the status.
  game.override_route("POST", "/auth", Reply::text(over_record, 401));
  EXPECT_EQ(error_of(run(api::send_api_request(core::http::Method::post, game.url("/auth"), std::nullopt,
                                               api::login_request_json("a", "b")))),
            refused("/auth", "1 MiB"));

  // The announcements page may be larger than a record, up to its own cap.
  game.override_route("GET", "/announcements.md", Reply::text(std::string(3u << 20, '#')));
  // 3 MiB lies between the two caps: it would be refused at 1 MiB and passes at 4 MiB, so this
  // shows that the argument is used.
  EXPECT_EQ(error_of(run(api::fetch_text(game.url("/announcements.md"), api::announcements_body_cap))), "ok");
  game.override_route("GET", "/announcements.md", Reply::text(std::string(api::announcements_body_cap + 1, '#')));
  EXPECT_EQ(error_of(run(api::fetch_text(game.url("/announcements.md"), api::announcements_body_cap))),
            refused("/announcements.md", "4 MiB"));

  // A manifest gets the build library's cap.
  const auto build = core::Uuid::random_v4();
  const std::string path = "/versions/" + build.to_string();
  game.override_route("GET", path, Reply::json(std::string(qxbuildtool::max_manifest_bytes + 1, ' ')));
  // fetch_version asks for the plain path alone, so that is the URL the error names.
  EXPECT_EQ(error_of(run(api::fetch_version(ep, build))), refused(path, "16 MiB"));
}

// Follows the chain of credentials: the password gives a login token, that token gives a session,
// and the session gives the cookie. Each step is sent with what the one before it returned.
TEST_F(ApiTest, CookieRequestAndItsExpiry) {
  game.add_account("ana", "pw");
  // A session the way the launcher gets one.
  auto login = run(api::send_api_request(core::http::Method::post, game.url("/auth"), std::nullopt,
                                         api::login_request_json("ana", "pw")));
  ASSERT_TRUE(login && login->ok());
  // The body of the /auth answer is the token itself, as plain text, and goes out unchanged as the
  // bearer.
  auto session = run(api::send_api_request(core::http::Method::post, game.url("/auth/session"), login->body, std::nullopt));
  ASSERT_TRUE(session && session->ok());
  auto refresh = api::parse_refresh_response(session->body);
  ASSERT_TRUE(refresh);

  test_support::LogCapture endpoint_log("gravlin::endpoint");
  auto cookie = run(api::request_cookie(game.endpoint(), refresh->session_token));
  ASSERT_TRUE(cookie) << cookie.error().message;
  EXPECT_EQ(cookie->username, "ana");
  EXPECT_EQ(game.cookies(), std::vector<std::string>{cookie->cookie});
  EXPECT_EQ(endpoint_log.count(spdlog::level::debug, "Getting cookie"), 1u);
  EXPECT_EQ(game.http().requests().back().header("Authorization"), "Bearer " + refresh->session_token);
  // The expiry time itself still counts as fresh; one unit later the cookie has expired. The
  // message mentions the clock because a wrong local time looks the same as an old cookie.
  EXPECT_TRUE(api::check_cookie_fresh(*cookie, cookie->expires));
  auto expired = api::check_cookie_fresh(*cookie, cookie->expires + 1);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().message, "Cookie expired; try syncing your system clock");

  // Unlike send_api_request, this call turns a refusal into an error, in the general API form.
  auto stale = run(api::request_cookie(game.endpoint(), "not-a-session"));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message, "API error 401 Unauthorized: Unauthorized [" + game.url("/cookie") + "]");

  // The expiry has to be a number. Text in its place is refused while the answer is read, so it
  // never gets as far as the freshness check.
  game.override_route("POST", "/cookie", Reply::json(R"({"username":"ana","cookie":"c","expires":"soon"})"));
  auto bad = run(api::request_cookie(game.endpoint(), refresh->session_token));
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message, StartsWith("invalid type: string \"soon\""));
}

}  // namespace
