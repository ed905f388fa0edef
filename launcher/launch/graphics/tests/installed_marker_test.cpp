/*
 * Pins the JSON form of launch::InstalledMarker: the exact text written, the way back to an equal
 * value, and the exact messages for input that does not fit.
 */
#include "launch/installed_marker.hpp"

#include <gtest/gtest.h>

namespace {

TEST(InstalledMarker, WrittenPrettyInKeyOrder) {
  launch::InstalledMarker m{"6.8.0-addon", {"reshade-shaders", "SweetFX", "qUINT"}};
  // The order of the packs is kept and no line break follows the closing brace.
  EXPECT_EQ(launch::installed_marker_to_pretty_json(m),
            "{\n"
            "  \"version\": \"6.8.0-addon\",\n"
            "  \"shader_packs\": [\n"
            "    \"reshade-shaders\",\n"
            "    \"SweetFX\",\n"
            "    \"qUINT\"\n"
            "  ]\n"
            "}");
  auto back = launch::parse_installed_marker(launch::installed_marker_to_pretty_json(m));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
}

TEST(InstalledMarker, ExtraKeysAreIgnoredMissingPacksFail) {
  // An empty list is valid; only a missing or wrongly typed one fails below.
  auto extra = launch::parse_installed_marker(R"({"version":"6.8.0-addon","shader_packs":[],"installed_at":12})");
  ASSERT_TRUE(extra) << extra.error().message;
  EXPECT_TRUE(extra->shader_packs.empty());

  // Columns count from 1 and point at the end of what was read: the first text is 25 characters
  // long and fails at its closing brace, column 25.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"version":"6.8.0-addon"})", "missing field `shader_packs` at line 1 column 25"},
      {R"({"version":"6.8.0-addon","shader_packs":"SweetFX"})",
       "invalid type: string \"SweetFX\", expected a sequence at line 1 column 49"},
      {R"({"version":"6.8.0-addon","shader_packs":null})", "invalid type: null, expected a sequence at line 1 column 44"},
      {R"(["6.8.0-addon"])", "invalid length 1, expected struct InstalledMarker with 2 elements at line 1 column 15"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto m = launch::parse_installed_marker(c.text);
    // Stops here on success, since error() may only be read from a failed result.
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error().message, c.error) << c.text;
  }
}

}  // namespace
