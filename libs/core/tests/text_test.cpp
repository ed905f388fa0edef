#include "core/text.hpp"

#include <gtest/gtest.h>

TEST(PathText, ReplacesInvalidBytesWithReplacementCharacter) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain/path", "plain/path"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"bad\xFFname", "bad\xEF\xBF\xBDname"},
      {"cut\xE2\x82", "cut\xEF\xBF\xBD"},                       // truncated sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate half is not UTF-8
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong form
      {"\xF0\x9F\x98\x80 ok", "\xF0\x9F\x98\x80 ok"},
  };
  for (auto& c : cases) EXPECT_EQ(core::path_to_text(std::filesystem::path(c.in)), c.out) << c.in;
}
