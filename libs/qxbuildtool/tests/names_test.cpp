/*
 * Checks the two ways of handling names: sanitize_name rewrites a text so that bytes other than
 * letters and digits become hex escapes, and check_entry_name accepts or refuses a manifest name
 * without changing it.
 */
#include "qxbuildtool/names.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace qxbuildtool;

TEST(SanitizeName, EscapesEveryOtherByteAndLowerCasesOnlyBeforeTheFirstEscape) {
  // In "Foo Bar.unity3d" the F precedes the first escape and becomes f; the space becomes _20,
  // after which B keeps its case. The underscore is escaped too, as _5f, so it can't be mistaken
  // for the start of an escape.
  const std::pair<std::string, std::string> cases[] = {
      {"Foo Bar.unity3d", "foo_20Bar_2eunity3d"},
      {"ABC", "abc"},
      {"_x", "_5fx"},
      {"", ""},
      {"\xc3\x84" "B", "_c3_84B"},
      {"é", "_c3_a9"},
      {"Level1", "level1"},
      {"A/B", "a_2fB"},
      {"..", "_2e_2e"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_name(in), out) << in;
}

TEST(CheckEntryName, AcceptsNamesThatStayInsideTheirFolder) {
  // Dots are harmful just as a whole ".." component, and a colon just after a single leading
  // letter.
  for (std::string ok : {"level1", "Level 1.unity3d", "a..b", "...", "sub/file", "CAB-1.resS", "ab:c"}) {
    EXPECT_TRUE(check_entry_name(ok, "bundle name")) << ok;
  }
}

TEST(CheckEntryName, RefusesNamesThatCouldLeaveTheFolder) {
  // Order shows in "C:\x", which is refused for its backslash before its drive letter. The NUL
  // case needs an explicit length, or the string would end at "a".
  const std::pair<std::string, std::string> cases[] = {
      {"", "Unsafe file name \"\" in the manifest: it is empty"},
      {"..", "Unsafe file name \"..\" in the manifest: it leads out of its folder"},
      {"../evil", "Unsafe file name \"../evil\" in the manifest: it leads out of its folder"},
      {"a/../../b", "Unsafe file name \"a/../../b\" in the manifest: it leads out of its folder"},
      {"a/..", "Unsafe file name \"a/..\" in the manifest: it leads out of its folder"},
      {"/etc/passwd", "Unsafe file name \"/etc/passwd\" in the manifest: it is an absolute path"},
      {"C:\\x", "Unsafe file name \"C:\\\\x\" in the manifest: it holds a backslash"},
      {"c:x", "Unsafe file name \"c:x\" in the manifest: it begins with a drive letter"},
      {"a\\b", "Unsafe file name \"a\\\\b\" in the manifest: it holds a backslash"},
      {std::string("a\0b", 3), "Unsafe file name \"a\\x00b\" in the manifest: it holds a NUL character"},
      {".", "Unsafe file name \".\" in the manifest: it has an empty or \".\" path component"},
      {"a//b", "Unsafe file name \"a//b\" in the manifest: it has an empty or \".\" path component"},
      {"a/", "Unsafe file name \"a/\" in the manifest: it has an empty or \".\" path component"},
  };
  for (const auto& [name, text] : cases) {
    auto r = check_entry_name(name, "file name");
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message, text);
  }
}

}  // namespace
