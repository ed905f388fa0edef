/*
 * Checks which token files can be read, how keys are matched as UUIDs whatever their spelling, and
 * that the written text reads back as the same map.
 */
#include "state/tokens.hpp"

#include <gtest/gtest.h>

namespace {
const core::Uuid server = core::Uuid::parse("d2026df2-2a6c-4bd0-aa4f-bc9530684cf3").value();
}

TEST(Tokens, FileForms) {
  struct Case {
    const char* text;
    // Whether the text reads at all; one bad key or value refuses the whole file, and so does a
    // repeated "tokens".
    bool ok;
    std::size_t count;
  } cases[] = {
      {R"({"tokens":{"d2026df2-2a6c-4bd0-aa4f-bc9530684cf3":"abc"}})", true, 1},
      {R"({"tokens":{"D2026DF22A6C4BD0AA4FBC9530684CF3":"abc"},"extra":[1,2]})", true, 1},
      {R"({"tokens":{},"other":true})", true, 0},
      {R"([{"d2026df2-2a6c-4bd0-aa4f-bc9530684cf3":"abc"}])", true, 1},
      {R"({})", false, 0},
      {R"({"tokens":{"not-a-uuid":"abc"}})", false, 0},
      {R"({"tokens":{"d2026df2-2a6c-4bd0-aa4f-bc9530684cf3":5}})", false, 0},
      {R"({"tokens":{},"tokens":{}})", false, 0},
  };
  for (auto& c : cases) {
    auto t = state::parse_tokens(c.text);
    ASSERT_EQ(t.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(t->size(), c.count) << c.text;
    if (c.count) {
      // Looked up by UUID value, so the upper-case key without dashes must find the same entry.
      EXPECT_EQ(t->at(server), "abc");
    }
  }
}

TEST(Tokens, WrittenPrettyWithLowerCaseKeysAndReadBack) {
  state::TokenMap tokens{{server, "tok\"en"}};
  auto text = state::tokens_to_pretty_json(tokens);
  // The quote inside the token is escaped, and an empty map still writes its "tokens" key.
  EXPECT_EQ(text, "{\n  \"tokens\": {\n    \"d2026df2-2a6c-4bd0-aa4f-bc9530684cf3\": \"tok\\\"en\"\n  }\n}");
  EXPECT_EQ(state::parse_tokens(text).value(), tokens);
  EXPECT_EQ(state::tokens_to_pretty_json({}), "{\n  \"tokens\": {}\n}");
}
