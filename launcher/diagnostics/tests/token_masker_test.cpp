/*
 * Runs diagnostics::TokenMasker over sample texts and compares the result with the expected
 * masking, where *** stands for the argument of a -t flag. The samples cover quoted, escaped,
 * comma-separated and =-joined arguments, line breaks between flag and value, and look-alike flags
 * that must stay as they are. Every sample goes in whole and again in small pieces, so the state
 * the masker keeps between feed calls is tested too.
 */
#include <gtest/gtest.h>

#include <string>

#include "diagnostics/log_package.hpp"

namespace {

std::string mask(std::string_view text, std::size_t piece = 0) {
  diagnostics::TokenMasker m;
  if (piece == 0) return m.feed(text);
  std::string out;
  // One masker takes the pieces in turn, so a flag and its value can be split anywhere. With
  // pieces of 1, "-t a" arrives as four calls and must still give "-t ***".
  for (std::size_t i = 0; i < text.size(); i += piece) out += m.feed(text.substr(i, piece));
  return out;
}

TEST(TokenMasker, HidesTheArgumentAfterEachDashT) {
  struct Case {
    std::string text, masked;
  } cases[] = {
      {"qxrunner64.exe -t s3cr3t -u ann\n", "qxrunner64.exe -t *** -u ann\n"},
      {"-t a -t b", "-t *** -t ***"},
      {"args: -t  \"two words\" -x", "args: -t  *** -x"},
      {"-t\tcookie=1;x=2\r\nnext -t", "-t\t***\r\nnext -t"},
      {"-t\nthe-value rest", "-t\n*** rest"},  // the flag ends a line, its value starts the next
      {"-t\r\n\r\n  the-value", "-t\r\n\r\n  ***"},
      {"\"-t\" \"secret\" \"-u\" \"ann\"", "\"-t\" *** \"-u\" \"ann\""},
      {"['qx.exe', '-t', 'secret', '-u', 'ann']", "['qx.exe', '-t', ***, '-u', 'ann']"},
      {"['-t', 'secret']", "['-t', ***]"},
      {"[\"-t\",\"secret\",\"-u\"]", "[\"-t\",***,\"-u\"]"},
      {"-t=secret -u ann", "-t=*** -u ann"},
      {"\"-t=secret\" \"-u\"", "\"-t=***\" \"-u\""},
      {"-t \"se\\\"cret more\" tail", "-t *** tail"},
      {"-t 'it\\'s secret' tail", "-t *** tail"},
      {"-t=\"two words\" tail", "-t=*** tail"},
      {"a-t=x -t=", "a-t=x -t=***"},
      {"-tx y -T z --t w a-t b", "-tx y -T z --t w a-t b"},
      {"-t -t", "-t ***"},
      {"no flags at all", "no flags at all"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mask(c.text), c.masked) << c.text;
    for (std::size_t piece : {1u, 2u, 3u}) EXPECT_EQ(mask(c.text, piece), c.masked) << c.text << " in pieces of " << piece;
  }
}

}  // namespace
