/*
 * Checks how replies from a game server are parsed and turned back into JSON, using strings alone
 * with no server or shared state. Each test hands a reply text to a parser, then compares either
 * the rewritten text or the complete error message. Failure cases sit in tables whose messages
 * include a column, so a changed input text needs its column counted again.
 */
#include "api/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An info reply without its last key, left open.
const std::string I =
    R"({"server_name":"S","api_version":"1","secure_apis_enabled":true,"game_versions":["a","b"],)"
    R"("login_address":"l","email_required":false)";

TEST(ApiRecords, InfoReplyReadsAndIsRepliedWithItsSevenKeysOnly) {
  // The unknown key `motd` holds a nested value that has to be skipped, and it must not come back
  // in the text written below.
  auto info = api::parse_info_response(I + R"(,"custom_loading_screen":true,"motd":{"x":[1]}})");
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->server_name, "S");
  EXPECT_EQ(info->game_versions, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(info->custom_loading_screen);
  EXPECT_EQ(api::info_response_to_json(*info), I + R"(,"custom_loading_screen":true})");

  // The cut falls just before the list, so the text keeps everything up to `"game_versions":` and
  // the rest is supplied with an empty list.
  auto empty = api::parse_info_response(I.substr(0, I.find("[\"a\"")) + R"([],"login_address":"l","email_required":false,)"
                                        R"("custom_loading_screen":false})");
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_TRUE(empty->game_versions.empty());
}

// The message is compared whole, so both its wording and its position count.
struct Fails {
  std::string text;
  std::string error;
};

TEST(ApiRecords, InfoReplyFailures) {
  std::string with_number = I;
  // 9 is the length of `["a","b"]`, so exactly the list is replaced.
  with_number.replace(with_number.find(R"(["a","b"])"), 9, R"(["a",5])");
  // Columns count from 1. The text `I` has 132 characters, so the missing key is noticed at the
  // closing brace, column 133. In the second row the 5 is character 86.
  const std::vector<Fails> cases = {
      {I + "}", "missing field `custom_loading_screen` at line 1 column 133"},
      {with_number + R"(,"custom_loading_screen":true})", "invalid type: integer `5`, expected a string at line 1 column 86"},
      {R"(["S","1",true,[],"l",false])", "invalid length 6, expected struct InfoResponse with 7 elements at line 1 column 27"},
      {"<html>", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto info = api::parse_info_response(c.text);
    // Ends the test when a text parses, as there is then no error to compare.
    ASSERT_FALSE(info) << c.text;
    EXPECT_EQ(info.error().message, c.error) << c.text;
  }
  // A reply may also be an array with the values in key order. Six values are refused in the table
  // above, seven are read.
  auto array = api::parse_info_response(R"(["S","1",true,[],"l",false,true])");
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_TRUE(array->custom_loading_screen);
}

TEST(ApiRecords, AccountReplyGivesNullForAnEmptyEmail) {
  auto with = api::parse_account_info(R"({"username":"u","email":"u@example.test"})");
  ASSERT_TRUE(with);
  EXPECT_EQ(api::account_info_to_json(api::account_info_from(*with)), R"({"username":"u","email":"u@example.test"})");
  // An empty address is read as a string and becomes null only in the launcher's own reply. A null
  // sent by the server is refused, as the first row below shows.
  auto empty = api::parse_account_info(R"({"username":"u","email":""})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(api::account_info_to_json(api::account_info_from(*empty)), R"({"username":"u","email":null})");

  const std::vector<Fails> cases = {
      {R"({"username":"u","email":null})", "invalid type: null, expected a string at line 1 column 28"},
      {R"({"username":"u"})", "missing field `email` at line 1 column 16"},
      {R"(["u"])", "invalid length 1, expected struct AccountInfoResponse with 2 elements at line 1 column 5"},
  };
  for (const auto& c : cases) {
    auto a = api::parse_account_info(c.text);
    ASSERT_FALSE(a) << c.text;
    EXPECT_EQ(a.error().message, c.error) << c.text;
  }
}

TEST(ApiRecords, StatusReplyIsAnUnsignedCount) {
  auto zero = api::parse_status(R"({"player_count":0})");
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->player_count, 0u);
  // A negative integer is an invalid value, while a fraction, string or null is an invalid type.
  // In `[1,2]` the surplus element counts as trailing characters at column 4, not as a wrong
  // length.
  const std::vector<Fails> cases = {
      {R"({"player_count":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 18"},
      {R"({"player_count":2.5})", "invalid type: floating point `2.5`, expected u64 at line 1 column 19"},
      {R"({"player_count":"3"})", "invalid type: string \"3\", expected u64 at line 1 column 19"},
      {R"({"player_count":null})", "invalid type: null, expected u64 at line 1 column 20"},
      {"[]", "invalid length 0, expected struct Status with 1 element at line 1 column 2"},
      {"[1,2]", "trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto s = api::parse_status(c.text);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error().message, c.error) << c.text;
  }
}

TEST(ApiRecords, RegistrationResultFollowsTheStatus) {
  // The body is carried as plain text and never parsed, so even broken JSON is only escaped. Of
  // the two success codes here, 201 allows signing in and 200 does not.
  EXPECT_EQ(api::register_result_to_json(api::register_result("{\"not\": json", 200)),
            R"({"resp":"{\"not\": json","can_login":false})");
  EXPECT_EQ(api::register_result_to_json(api::register_result("Created", 201)), R"({"resp":"Created","can_login":true})");
}

TEST(ApiRecords, CookieAndSessionReplies) {
  auto cookie = api::parse_cookie_response(R"({"username":"u","cookie":"c","expires":1700000000})");
  ASSERT_TRUE(cookie);
  EXPECT_EQ(cookie->expires, 1700000000u);
  auto bad = api::parse_cookie_response(R"({"username":"u","cookie":"c","expires":"1700000000"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid type: string \"1700000000\", expected u64 at line 1 column 51");

  auto session = api::parse_refresh_response(R"({"username":"u","session_token":"t","other":1})");
  ASSERT_TRUE(session);
  EXPECT_EQ(api::refresh_response_to_json(*session), R"({"username":"u","session_token":"t"})");
  // Both values are equal, yet the repeat is refused as soon as the second key ends, at column 51.
  auto twice = api::parse_refresh_response(R"({"username":"u","session_token":"t","session_token":"t"})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "duplicate field `session_token` at line 1 column 51");
  auto trailing = api::parse_refresh_response(R"({"username":"u","session_token":"t"} x)");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().message, "trailing characters at line 1 column 38");
}

}  // namespace
