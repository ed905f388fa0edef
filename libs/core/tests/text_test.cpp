/*
 * Runs tables of byte strings through the text helpers and compares exact results. The helpers
 * treat bad bytes differently: path text repairs them, while percent decoding and debug quoting
 * hand them on. Expected values are therefore spelled as bytes, and views with an explicit length
 * are used where a NUL is part of the text.
 */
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

// Empty text passes both rules, since no character breaks them. A lone 0xA0 counts as U+00A0, a
// no-break space, while a lone 0xC2 counts as a letter.
TEST(BlankText, AsciiWhiteSpaceAndUnicodeWhiteSpaceAreTwoRules) {
  struct Case {
    std::string_view text;
    bool ascii_space_only, white_space_only;
  } cases[] = {
      {"", true, true},
      {" \t\n\v\f\r", true, true},
      {" x ", false, false},
      {"\xC2\xA0\xE2\x80\x83\xE3\x80\x80", false, true},  // no-break, em and ideographic spaces
      {"\xE2\x80\xA8\xC2\x85", false, true},              // line separator, next line
      {"\xE2\x80\x8B", false, false},                      // a zero-width space is not White_Space
      {"\xA0", false, true},                               // a stray byte reads as its own number
      {"\xC2", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::is_ascii_space_only(c.text), c.ascii_space_only) << c.text;
    EXPECT_EQ(core::is_white_space_only(c.text), c.white_space_only) << c.text;
  }
  for (char c : std::string_view(" \t")) EXPECT_TRUE(core::is_space_or_tab(c));
  for (char c : std::string_view("\n\v\f\rx")) EXPECT_FALSE(core::is_space_or_tab(c)) << int(c);
}

TEST(AsciiCase, OnlyAsciiLettersFold) {
  // The last character is the Kelvin sign, whose Unicode lower case is a plain k; it must stay as
  // it is, like the accented capital.
  EXPECT_EQ(core::ascii_lowered("Content-TYPE: \xC3\x89t\xC3\xA9 \xE2\x84\xAA"), "content-type: \xC3\x89t\xC3\xA9 \xE2\x84\xAA");
  EXPECT_TRUE(core::ascii_iequals("D3D9.DLL", "d3d9.dll"));
  EXPECT_FALSE(core::ascii_iequals("d3d9.dll", "d3d9.dl"));
  EXPECT_FALSE(core::ascii_iequals("\xC3\x89", "\xC3\xA9"));
  EXPECT_FALSE(core::ascii_iequals("[", "{"));  // 0x5B and 0x7B differ in the case bit only
}

// A percent sign without two hex digits after it is copied and reading goes on at the next
// character, so %%41 gives %A. A plus sign is not turned into a space.
TEST(PercentDecode, TwoHexDigitsOfEitherCaseMakeAByte) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"a%20b%2Fc%2fd", "a b/c/d"}, {"%41%4a%4A", "AJJ"}, {"%", "%"},     {"%4", "%4"},
      {"%4g%g4", "%4g%g4"},         {"100%", "100%"},    {"%%41", "%A"}, {"+%2B", "++"},
      {"%FF%00", std::string_view("\xFF\0", 2)},  // bytes as they are, not repaired
  };
  for (const auto& c : cases) EXPECT_EQ(core::percent_decode(c.in), c.out) << c.in;
  EXPECT_EQ(core::hex_digit_value('0'), 0);
  EXPECT_EQ(core::hex_digit_value('f'), 15);
  EXPECT_EQ(core::hex_digit_value('F'), 15);
  // These are the neighbours of the three digit ranges, such as / before 0 and : after 9, and a
  // byte that is negative where char is signed.
  for (char c : std::string_view("gG/:@`\xFF")) EXPECT_EQ(core::hex_digit_value(c), -1) << int(c);
}

TEST(DebugQuoted, EscapesQuotesBackslashesAndControls) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"", R"("")"},
      {"say \"hi\" \\ now", R"("say \"hi\" \\ now")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string_view("\0\x01\x1f\x7f", 4), R"("\0\u{1}\u{1f}\u{7f}")"},
      {"caf\xC3\xA9 \xFF", "\"caf\xC3\xA9 \xFF\""},  // other bytes as they are
  };
  for (const auto& c : cases) EXPECT_EQ(core::debug_quoted(c.in), c.out);
}
