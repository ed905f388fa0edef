/*
 * Checks reading, writing and random creation of UUIDs through their text. Accepted spellings must
 * all come out in one canonical form, lower case with hyphens, and refused ones must carry an
 * error message. Random values are written, inspected and read back.
 */
#include "core/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

using core::Uuid;

TEST(Uuid, ReadsEveryTextFormInEitherCase) {
  const std::string canonical = "d2026df2-2a6c-4bd0-aa4f-bc9530684cf3";
  for (const char* form : {"d2026df2-2a6c-4bd0-aa4f-bc9530684cf3", "D2026DF2-2A6C-4BD0-AA4F-BC9530684CF3",
                           "d2026df22a6c4bd0aa4fbc9530684cf3", "D2026DF22A6C4BD0AA4FBC9530684CF3",
                           "{d2026df2-2a6c-4bd0-aa4f-bc9530684cf3}", "urn:uuid:d2026df2-2a6c-4bd0-aa4f-bc9530684cf3",
                           "URN:UUID:D2026DF2-2A6C-4BD0-AA4F-BC9530684CF3"}) {
    auto u = Uuid::parse(form);
    ASSERT_TRUE(u) << form << ": " << u.error().message;
    EXPECT_EQ(u->to_string(), canonical) << form;
  }
}

TEST(Uuid, RefusesOtherTextsWithAReason) {
  // Near misses: one digit short or long, hyphens misplaced with the length kept, an unclosed
  // brace. The braced and urn:uuid: forms are accepted with hyphens only.
  for (const char* bad : {"", "d2026df2-2a6c-4bd0-aa4f-bc9530684cf", "d2026df2-2a6c-4bd0-aa4f-bc9530684cf3a",
                          "g2026df2-2a6c-4bd0-aa4f-bc9530684cf3", "d2026df22a6c-4bd0-aa4f-bc9530684cf3-",
                          "d2026df2a-2a6c-4bd0-aa4-fbc9530684cf3", "{d2026df2-2a6c-4bd0-aa4f-bc9530684cf3",
                          "d2026df2 2a6c 4bd0 aa4f bc9530684cf3", "urn:uuid:d2026df22a6c4bd0aa4fbc9530684cf3",
                          "{d2026df22a6c4bd0aa4fbc9530684cf3}", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"}) {
    auto u = Uuid::parse(bad);
    ASSERT_FALSE(u) << bad;
    EXPECT_TRUE(u.error().message.starts_with("UUID parsing failed: ")) << u.error().message;
    // A reason must follow the prefix.
    EXPECT_GT(u.error().message.size(), std::string("UUID parsing failed: ").size());
  }
}

TEST(Uuid, RandomIsVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto u = Uuid::random_v4();
    auto s = u.to_string();
    ASSERT_EQ(s.size(), 36u);
    // Index 14 opens the third group and holds the version.
    EXPECT_EQ(s[14], '4');
    // Index 19 opens the fourth group. Its top two bits are the variant, binary 10, which leaves
    // 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos);
    EXPECT_EQ(Uuid::parse(s).value(), u);
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 1000u);
  EXPECT_TRUE(Uuid().is_nil());
  EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
}
