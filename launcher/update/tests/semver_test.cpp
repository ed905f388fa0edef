/*
 * Checks parse_semver and the ordering of the versions it returns. One test reads every part of a
 * full version and writes it back, one pins the message for each kind of malformed text, and the
 * last two compare parsed versions. The comparisons cover build metadata as well as pre-releases,
 * so two versions that differ only after the plus sign are not equal here.
 */
#include "update/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using update::parse_semver;

// Build identifiers may have leading zeros, so "007" is kept as text and comes back unchanged from
// text(). A pre-release identifier such as "01" is refused.
TEST(SemVer, ReadsTheThreeNumbersAndBothIdentifierLists) {
  auto v = parse_semver("10.20.30-rc.1.x-y+build.007.sha-5");
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(v->major, 10u);
  EXPECT_EQ(v->minor, 20u);
  EXPECT_EQ(v->patch, 30u);
  EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1", "x-y"}));
  EXPECT_EQ(v->build, (std::vector<std::string>{"build", "007", "sha-5"}));
  EXPECT_EQ(v->text(), "10.20.30-rc.1.x-y+build.007.sha-5");
  EXPECT_EQ(parse_semver("0.9.1")->text(), "0.9.1");
}

TEST(SemVer, RefusesWhatIsNotASemanticVersion) {
  // Each message quotes the whole input, then gives the first problem found. For the lone byte
  // 0xC3 the quoted input keeps the raw byte, while the character named is the replacement
  // character U+FFFD.
  struct Case {
    std::string text, error;
  } cases[] = {
      {"", "invalid version ``: empty text"},
      {"1.2", "invalid version `1.2`: expected `.` after the minor version number"},
      {"v1.2.3", "invalid version `v1.2.3`: expected the major version number"},
      {"01.2.3", "invalid version `01.2.3`: the major version number has a leading zero"},
      {"1.2.3.4", "invalid version `1.2.3.4`: unexpected character `.` after the version"},
      {"1.2.3 ", "invalid version `1.2.3 `: unexpected character ` ` after the version"},
      {"1.2.3-", "invalid version `1.2.3-`: empty identifier in the pre-release"},
      {"1.2.3-a..b", "invalid version `1.2.3-a..b`: empty identifier in the pre-release"},
      {"1.2.3-01", "invalid version `1.2.3-01`: numeric identifier `01` in the pre-release has a leading zero"},
      {"1.2.3-beta!", "invalid version `1.2.3-beta!`: unexpected character `!` in the pre-release"},
      {"1.2.3+", "invalid version `1.2.3+`: empty identifier in the build metadata"},
      {"1.2.3+a+b", "invalid version `1.2.3+a+b`: unexpected character `+` in the build metadata"},
      {"99999999999999999999.0.0", "invalid version `99999999999999999999.0.0`: the major version number is too large"},
      // A character beyond ASCII is named whole, in every place the message names one.
      {"1.2.3\u00e9", "invalid version `1.2.3\u00e9`: unexpected character `\u00e9` after the version"},
      {"1.2.3-b\u00eata", "invalid version `1.2.3-b\u00eata`: unexpected character `\u00ea` in the pre-release"},
      {"1.2.3-\u03b1", "invalid version `1.2.3-\u03b1`: unexpected character `\u03b1` in the pre-release"},
      {"1.2.3+\u20ac1", "invalid version `1.2.3+\u20ac1`: unexpected character `\u20ac` in the build metadata"},
      {"1.2.3\U0001F600", "invalid version `1.2.3\U0001F600`: unexpected character `\U0001F600` after the version"},
      {"1.2.3\xc3", "invalid version `1.2.3\xc3`: unexpected character `\ufffd` after the version"},
  };
  for (const auto& c : cases) {
    auto v = parse_semver(c.text);
    // This has to stop the test on success, because the next line reads an error that a parsed
    // version does not hold.
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().message, c.error);
  }
}

// Each version ranks strictly below the next.
TEST(SemVer, OrdersAsTheVersioningRulesSay) {
  // With build metadata, a version without any ranks lowest, then identifiers compare from the
  // left: "0.2" is below "1" because 0 is below 1, numbers are below words, and "a" is below "a.1"
  // because it is a prefix.
  const std::vector<std::string> ascending = {
      "0.9.1",           "0.9.2",          "0.10.0",         "1.0.0-0.3.7",   "1.0.0-alpha",
      "1.0.0-alpha.1",   "1.0.0-alpha.beta", "1.0.0-beta",   "1.0.0-beta.2",  "1.0.0-beta.11",
      "1.0.0-rc.1",      "1.0.0",          "1.0.0+0.2",      "1.0.0+1",       "1.0.0+2",
      "1.0.0+10",        "1.0.0+a",        "1.0.0+a.1",      "1.0.1-x",       "2.0.0",
  };
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    auto a = parse_semver(ascending[i]);
    ASSERT_TRUE(a) << ascending[i];
    EXPECT_TRUE(*a == *a) << ascending[i];
    // Every later entry is compared, not just the neighbour, so an ordering that is not transitive
    // fails too. The 20 versions give 190 pairs, each tried in both directions.
    for (std::size_t j = i + 1; j < ascending.size(); ++j) {
      auto b = parse_semver(ascending[j]);
      EXPECT_TRUE(*a < *b) << ascending[i] << " < " << ascending[j];
      EXPECT_TRUE(*b > *a) << ascending[j] << " > " << ascending[i];
    }
  }
}

TEST(SemVer, NumericIdentifiersOfAnyLengthCompareAsNumbers) {
  // Both numbers are above the largest 64-bit value, about 1.8e19, so they can't be compared as
  // machine integers. Compared as plain text, the one starting with 9 would wrongly rank higher.
  EXPECT_TRUE(*parse_semver("1.0.0-99999999999999999999") < *parse_semver("1.0.0-100000000000000000000"));
  EXPECT_TRUE(*parse_semver("1.0.0+09") < *parse_semver("1.0.0+10"));
  EXPECT_TRUE(*parse_semver("1.0.0-9") < *parse_semver("1.0.0-a"));
}
