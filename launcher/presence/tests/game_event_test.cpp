/*
 * Pins down how the text of a feed message becomes a game event, using two tables and no network.
 * One lists texts that parse, with the event and its debug form; the other lists texts that are
 * refused, with the exact error.
 */
#include <gtest/gtest.h>

#include "presence/feed.hpp"

namespace presence {
namespace {

using K = GameEvent::Kind;

TEST(GameEvent, TheThreeKindsInTheirForms) {
  struct Case {
    std::string text;
    GameEvent event;
    std::string debug;
  };
  // Started may be a bare string or an object holding null. Whitespace around tokens is ignored,
  // escapes in names are resolved and written again in the debug form, and an empty name is
  // accepted.
  const Case cases[] = {
      {R"("Started")", {K::started, ""}, "Started"},
      {R"({"Started":null})", {K::started, ""}, "Started"},
      {" \n{ \"PlayerEntered\" : \"ana\" }\t", {K::player_entered, "ana"}, R"(PlayerEntered("ana"))"},
      {R"({"PlayerLeft":"b\"o"})", {K::player_left, "b\"o"}, R"(PlayerLeft("b\"o"))"},
      {R"({"PlayerEntered":""})", {K::player_entered, ""}, R"(PlayerEntered(""))"},
  };
  for (const auto& c : cases) {
    auto e = parse_game_event(c.text);
    ASSERT_TRUE(e) << c.text << ": " << e.error().message;
    EXPECT_EQ(*e, c.event) << c.text;
    EXPECT_EQ(debug_form(*e), c.debug);
  }
}

TEST(GameEvent, UnreadableMessagesAndTheReadersTexts) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Columns count from 1: in {"Started":1} the number is the 12th character. Empty input reports
  // column 0, and the first case carries no position.
  const Case cases[] = {
      {R"("PlayerLeft")", "invalid type: unit variant, expected newtype variant"},
      {R"({"Bogus":null})", "unknown variant `Bogus`, expected one of `Started`, `PlayerEntered`, `PlayerLeft` at line 1 column 8"},
      {R"({"PlayerEntered":"a","PlayerLeft":"b"})", "expected value at line 1 column 20"},
      {R"({"PlayerEntered":5})", "invalid type: integer `5`, expected a string at line 1 column 18"},
      {R"({"Started":1})", "invalid type: integer `1`, expected unit at line 1 column 12"},
      {R"("Started" x)", "trailing characters at line 1 column 11"},
      {"[]", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto e = parse_game_event(c.text);
    ASSERT_FALSE(e) << c.text;
    EXPECT_EQ(e.error().message, c.error) << c.text;
  }
}

}  // namespace
}  // namespace presence
