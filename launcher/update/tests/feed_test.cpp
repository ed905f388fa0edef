/*
 * Checks how the update feed's address, its channel manifest and the strict-upgrade switch are
 * read. The address tests run tables of environment values through update_manifest_url, where
 * env_of stands in for the process environment, so no test depends on the machine it runs on. A
 * usable base from the environment wins over the base passed as an argument, and with neither
 * there is no address. The manifest tests pin exact error texts and columns.
 */
#include "update/feed.hpp"

#include <gtest/gtest.h>

#include "update_fixture.hpp"

using update_test::env_of;

TEST(UpdateManifestUrl, BaseFromTheEnvironmentWithEveryTrailingSlashRemoved) {
  const std::string fallback = "https://release.test/launcher";
  // base is optional so that an unset variable and one set to empty text are separate cases,
  // though both must end at the fallback.
  struct Case {
    std::optional<std::string> base;
    bool prerelease;
    std::string url;
  } cases[] = {
      {std::nullopt, false, fallback + "/latest.json"},
      {std::nullopt, true, fallback + "/latest-beta.json"},
      {"https://example.test/feed", false, "https://example.test/feed/latest.json"},
      {"https://example.test/feed/", false, "https://example.test/feed/latest.json"},
      {"https://example.test/feed///", true, "https://example.test/feed/latest-beta.json"},
      {" https://example.test/x ", false, " https://example.test/x /latest.json"},  // used unchanged
      {"", false, fallback + "/latest.json"},
      {" \t\n", false, fallback + "/latest.json"},
      // Blank in Unicode's sense: no-break space, ideographic space, line separator, NEL, ...
      {"\u00a0", false, fallback + "/latest.json"},
      {"\u3000\u3000", false, fallback + "/latest.json"},
      {" \u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000\u0085\v\f\r", true, fallback + "/latest-beta.json"},
      // Not white space: a zero-width space or a byte-order mark is a base, used unchanged.
      {"\u200b", false, "\u200b/latest.json"},
      {"\ufeff", false, "\ufeff/latest.json"},
      {"\u00a0https://example.test/y", false, "\u00a0https://example.test/y/latest.json"},
      {std::string("https://example.test/\xff"), false, fallback + "/latest.json"},  // not UTF-8
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> vars;
    // An empty optional adds no entry, so the lookup answers nullopt as it would for a variable
    // that is not set.
    if (c.base) vars["TERVANE_UPDATE_BASE_URL"] = *c.base;
    EXPECT_EQ(update::update_manifest_url(c.prerelease, env_of(vars), fallback + "//"), c.url) << c.base.value_or("(unset)");
  }
}

TEST(UpdateManifestUrl, ABuildWithoutAFeedHasNoneUnlessTheEnvironmentNamesOne) {
  // These are the kinds of value that count as no base: empty, white space and text that is not
  // UTF-8. With an empty fallback nothing is left to build an address from, so the result is
  // nullopt and not a bare "/latest.json".
  for (const char* blank : {"", " \t\n", "https://example.test/\xff"}) {
    EXPECT_EQ(update::update_manifest_url(false, env_of({}), ""), std::nullopt);
    EXPECT_EQ(update::update_manifest_url(false, env_of({{"TERVANE_UPDATE_BASE_URL", blank}}), ""), std::nullopt) << blank;
  }
  EXPECT_EQ(update::update_manifest_url(true, env_of({{"TERVANE_UPDATE_BASE_URL", "https://example.test/f/"}}), ""),
            "https://example.test/f/latest-beta.json");
  // The build's own setting, which a default build leaves empty.
  EXPECT_EQ(update::update_manifest_url(false, env_of({})).value_or("(none)"),
            std::string(TEST_FEED_BASE).empty() ? "(none)" : TEST_FEED_BASE "/latest.json");
}

TEST(ChannelManifest, ReadsTheVersionStrictly) {
  // Columns count from 1. In the duplicate case the second key's closing quote is character 24,
  // and in the two-element array the extra element starts at character 10. The array form gives
  // the fields by position.
  struct Case {
    std::string text, result;
  } cases[] = {
      {R"({"version":"1.2.3"})", "1.2.3"},
      {R"({"notes":"x","version":"v1.2.3","platforms":{"a":1}})", "v1.2.3"},
      {R"(["1.2.3"])", "1.2.3"},
      {" {\"version\":\"1.2.3\"}\n\t ", "1.2.3"},
      {R"({})", "err:missing field `version` at line 1 column 2"},
      {R"({"version":"1","version":"2"})", "err:duplicate field `version` at line 1 column 24"},
      {R"({"version":3})", "err:invalid type: integer `3`, expected a string at line 1 column 12"},
      {R"(["1.2.3","x"])", "err:trailing characters at line 1 column 10"},
      {R"({"version":"1.2.3"} x)", "err:trailing characters at line 1 column 21"},
      {"<html>", "err:expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto m = update::parse_channel_manifest(c.text);
    // The prefix lets one column hold both outcomes, and a failure that should have been a success
    // shows its message.
    EXPECT_EQ(m ? m->version : "err:" + m.error().message, c.result) << c.text;
  }
}

TEST(ChannelManifest, LeadingVsAreAllRemoved) {
  EXPECT_EQ(update::strip_v_prefix("v1.2.0"), "1.2.0");
  EXPECT_EQ(update::strip_v_prefix("vv1.2.0"), "1.2.0");
  EXPECT_EQ(update::strip_v_prefix("1.2.0v"), "1.2.0v");
  EXPECT_EQ(update::strip_v_prefix("V1.2.0"), "V1.2.0");
}

TEST(StrictUpgrade, DisabledByAnyValueButZero) {
  EXPECT_FALSE(update::strict_upgrade_disabled(env_of({})));
  for (const char* value : {"1", "", "false", "00", " 0"})
    EXPECT_TRUE(update::strict_upgrade_disabled(env_of({{"ZRL_DISABLE_STRICT_UPGRADE", value}}))) << value;
  EXPECT_FALSE(update::strict_upgrade_disabled(env_of({{"ZRL_DISABLE_STRICT_UPGRADE", "0"}})));
  // A value that is not UTF-8 counts as unset, so it leaves strict upgrades on, whereas empty text
  // turns them off.
  EXPECT_FALSE(update::strict_upgrade_disabled(env_of({{"ZRL_DISABLE_STRICT_UPGRADE", "\xff"}})));
}
