/*
 * Checks who may call what: operations against the default permission table, commands by their
 * caller alone, URLs against the opener's list of schemes, and window labels by wildcard. A
 * refusal arrives as an error whose text tells an operation that does not exist from one that is
 * not allowed.
 */
#include "shell/permissions.hpp"

#include <gtest/gtest.h>

namespace {
const shell::Caller kMain{true, "main"};
}

TEST(Permissions, TheTableGrantsOneHundredAndNineOperations) {
  auto t = shell::default_permission_table();
  EXPECT_EQ(t.permitted.size(), 109u);
  // A permitted key that is not defined would be a grant for an operation the table does not know.
  for (const auto& key : t.permitted) EXPECT_TRUE(t.defined.contains(key)) << key;
}

TEST(Permissions, ChecksKeyPageAndWindow) {
  auto t = shell::default_permission_table();
  // Existence is checked before the caller: "nothing" from a foreign page in no window is "not
  // found", not "not allowed". The label must match whole, so "mainx" is refused.
  struct Case {
    std::string key;
    shell::Caller caller;
    std::string result;
  } cases[] = {
      {"window|show", kMain, ""},
      {"dialog|open", kMain, ""},
      {"updater|download_and_install", kMain, ""},
      {"opener|open_url", kMain, ""},
      {"window|show", {false, "main"}, "Command window|show not allowed by ACL"},
      {"window|show", {true, "mainx"}, "Command window|show not allowed by ACL"},
      {"window|show", {true, "other"}, "Command window|show not allowed by ACL"},
      {"dialog|message", kMain, "Command dialog|message not allowed by ACL"},
      {"dialog|save", kMain, "Command dialog|save not allowed by ACL"},
      {"updater|check", kMain, "Command updater|check not allowed by ACL"},
      {"updater|install", kMain, "Command updater|install not allowed by ACL"},
      {"window|set_title", kMain, "Command window|set_title not allowed by ACL"},
      {"window|fly", kMain, "Command window|fly not found"},
      {"nothing", {false, ""}, "Command nothing not found"},
  };
  for (const auto& c : cases) {
    auto r = shell::check_operation(t, c.key, c.caller);
    // Success is written as an empty string so one column covers both outcomes.
    EXPECT_EQ(r ? std::string() : r.error().message, c.result) << c.key << " " << c.caller.window_label;
  }
}

TEST(Permissions, CommandsOnlyFromOurPagesInMain) {
  EXPECT_TRUE(shell::check_command_caller("get_config", kMain));
  EXPECT_EQ(shell::check_command_caller("get_config", {false, "main"}).error().message,
            "Command get_config not allowed by ACL");
  EXPECT_FALSE(shell::check_command_caller("get_config", {true, "settings"}));
}

TEST(Permissions, OpenerScope) {
  for (std::string_view ok : {"https://example.org/x", "http://127.0.0.1:8/", "mailto:a@b", "tel:+123"})
    EXPECT_TRUE(shell::opener_url_allowed(ok)) << ok;
  for (std::string_view bad : {"file:///etc/passwd", "ftp://x", "javascript:alert(1)", "HTTPS://x", "tervane://server",
                               "httpx://a", "", " https://x"})
    EXPECT_FALSE(shell::opener_url_allowed(bad)) << bad;
}

TEST(Permissions, Wildcards) {
  EXPECT_TRUE(shell::wildcard_match("main", "main"));
  EXPECT_FALSE(shell::wildcard_match("main", "main2"));
  EXPECT_TRUE(shell::wildcard_match("m*n", "mxxn"));
  EXPECT_TRUE(shell::wildcard_match("*", ""));
  // The second star has to stretch over "-b-" to reach the final c; without that c, as below,
  // nothing matches.
  EXPECT_TRUE(shell::wildcard_match("a*b*c", "a-b-b-c"));
  EXPECT_FALSE(shell::wildcard_match("a*b*c", "a-b-b-"));
}
