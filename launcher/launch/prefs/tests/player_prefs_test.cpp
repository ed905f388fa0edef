/*
 * Pins the preferences format from single items up to files on disk. Item tests compare exact
 * bytes in both directions, then cover input that must be read or rejected in a set way. File
 * tests build on a fixed 16-byte header and check where parsing stops, what survives a round trip,
 * and how the size limit and disk errors are reported.
 */
#include "launch/player_prefs.hpp"

#include <gtest/gtest.h>

#include <climits>

#include "core/file_write.hpp"
#include "core/text.hpp"
#include "test_support/test_dir.hpp"

namespace {

using launch::PlayerPrefs;
using launch::PrefFloat;
using launch::PrefValue;
using namespace std::string_literals;

// Bytes from hex digits; blanks are ignored.
std::string hex(std::string_view digits) {
  std::string out;
  // Holds the high digit until its partner arrives; -1 means none is waiting. Digits must come in
  // pairs, as a last single one would be dropped.
  int pending = -1;
  for (char c : digits) {
    if (c == ' ') continue;
    const int v = core::hex_digit_value(c);
    if (pending < 0) {
      pending = v;
    } else {
      out += static_cast<char>(pending << 4 | v);
      pending = -1;
    }
  }
  return out;
}

// "UnityPrf", words 0x1234 and 0x0001, max size 0x00001000.
const std::string header = hex("55 6e 69 74 79 50 72 66  34 12 01 00  00 10 00 00");

// Matches the header constant field by field, so encoding this record must give exactly those
// bytes.
PlayerPrefs empty_prefs() {
  PlayerPrefs p;
  p.header_word_1 = 0x1234;
  p.header_word_2 = 0x0001;
  p.max_file_size = 0x1000;
  return p;
}

// The texts of 127 and 128 bytes sit on either side of the switch to the long form. The length
// 70000 is 0x11170, stored as 70 11 01 00, which shows the byte order across more than one byte.
TEST(PrefItems, GoldenBytesBothWays) {
  struct Case {
    PrefValue value;
    std::string bytes;
  } cases[] = {
      {PrefValue::string("abc"), hex("03 61 62 63")},
      {PrefValue::string(""), hex("00")},
      {PrefValue::string(std::string(127, 'x')), hex("7f") + std::string(127, 'x')},
      {PrefValue::string(std::string(128, 'x')), hex("80 80 00 00 00") + std::string(128, 'x')},
      {PrefValue::string(std::string(70000, 'y')), hex("80 70 11 01 00") + std::string(70000, 'y')},
      {PrefValue::string("\xC3\xA9t\xC3\xA9"), hex("05 c3 a9 74 c3 a9")},
      {PrefValue::integer(3), hex("fe 03 00 00 00")},
      {PrefValue::integer(-2), hex("fe fe ff ff ff")},
      {PrefValue::integer(INT32_MIN), hex("fe 00 00 00 80")},
      {PrefValue::floating(PrefFloat::of(1.5f)), hex("fd 00 00 c0 3f")},
      {PrefValue::floating(PrefFloat{0x7fc00001}), hex("fd 01 00 c0 7f")},  // a NaN keeps its payload
      {PrefValue::boolean(true), hex("04 74 72 75 65")},
      {PrefValue::boolean(false), hex("05 66 61 6c 73 65")},
  };
  for (const auto& c : cases) {
    // Cut to 40 characters so that the 70000-byte text doesn't flood a failure message.
    SCOPED_TRACE(launch::debug_form(c.value).substr(0, 40));
    // Existing content shows that writing appends, and makes the read below start at a position
    // other than zero.
    std::string out = "prefix";
    launch::write_pref_item(out, c.value);
    EXPECT_EQ(out, "prefix" + c.bytes);
    // The length of "prefix", where the item begins.
    std::size_t pos = 6;
    auto back = launch::read_pref_item(out, pos);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, c.value);
    EXPECT_EQ(pos, out.size());
  }
}

// Covers long forms of short texts, which the writer doesn't produce, and input that must fail.
// The length ff ff ff ff with one byte after it checks that a huge length is refused, and 81, fc
// and ff lie at the edges of the unknown type range.
TEST(PrefItems, ReadOnlyFormsAndErrors) {
  struct Case {
    std::string bytes;
    std::optional<PrefValue> value;  // none: fails with error
    std::string error = {};
  } cases[] = {
      {hex("80 05 00 00 00") + "hello", PrefValue::string("hello")},  // long form for a short text
      {hex("04") + "true", PrefValue::boolean(true)},
      {hex("04") + "True", PrefValue::string("True")},
      {hex("80 05 00 00 00") + "false", PrefValue::boolean(false)},
      {"", std::nullopt, "Unexpected end of file"},
      {hex("fe 01 02 03"), std::nullopt, "Unexpected end of file"},
      {hex("fd"), std::nullopt, "Unexpected end of file"},
      {hex("80 01 00"), std::nullopt, "Unexpected end of file"},
      {hex("80 ff ff ff ff 61"), std::nullopt, "Unexpected end of file"},
      {hex("05 61 62"), std::nullopt, "Unexpected end of file"},
      {hex("c8 00 00 00 00"), std::nullopt, "Unknown pref type"},
      {hex("81"), std::nullopt, "Unknown pref type"},
      {hex("fc"), std::nullopt, "Unknown pref type"},
      {hex("ff"), std::nullopt, "Unknown pref type"},
      {hex("02 c3 28"), std::nullopt, "Failed to read string"},
      {hex("03 ed a0 80"), std::nullopt, "Failed to read string"},  // a surrogate
  };
  for (const auto& c : cases) {
    std::size_t pos = 0;
    auto got = launch::read_pref_item(c.bytes, pos);
    if (c.value) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, *c.value);
      // The position is checked only on success, since a failed read may leave it partway through
      // the item.
      EXPECT_EQ(pos, c.bytes.size());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.error);
    }
  }
}

TEST(PlayerPrefsFile, Cases) {
  // Key: length 1, then "a". Value: the int type fe, then 1 in four little-endian bytes.
  const std::string a_is_1 = hex("01 61 fe 01 00 00 00");
  // Key "b", then a five-byte text that reads as a Bool.
  const std::string b_is_false = hex("01 62 05") + "false";
  using Entries = std::map<std::string, PrefValue>;
  // The cases turn on whether the damage is in a key or a value. A cut key ends reading and keeps
  // the entries before it, while a cut value fails the whole file. A key spelled "true" reads as a
  // Bool, so it ends reading too, and the good entry after it is not reached.
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<Entries> entries;  // none: fails with error
    std::string error = {};
  } cases[] = {
      {"header only", header, Entries{}},
      {"seven bytes", header.substr(0, 7), std::nullopt, "Unexpected end of file"},
      {"twelve bytes", header.substr(0, 12), std::nullopt, "Unexpected end of file"},
      {"other magic", "XnityPrf" + header.substr(8) + "abcd", std::nullopt, "Invalid Unity PlayerPrefs file"},
      {"short other magic", "Unity", std::nullopt, "Unexpected end of file"},
      {"two entries", header + a_is_1 + b_is_false, Entries{{"a", PrefValue::integer(1)}, {"b", PrefValue::boolean(false)}}},
      {"last value cut", header + a_is_1 + hex("01 62 fe 01 00"), std::nullopt, "Unexpected end of file"},
      {"last key cut", header + a_is_1 + hex("05 61 62"), Entries{{"a", PrefValue::integer(1)}}},
      {"key true ends reading", header + a_is_1 + hex("04") + "true" + b_is_false, Entries{{"a", PrefValue::integer(1)}}},
      {"key of another kind", header + hex("fe 01 00 00 00") + a_is_1, Entries{}},
      {"key of unknown type", header + a_is_1 + hex("c8") + b_is_false, Entries{{"a", PrefValue::integer(1)}}},
      {"later key wins", header + a_is_1 + hex("01 61 fe 02 00 00 00"), Entries{{"a", PrefValue::integer(2)}}},
      {"value of unknown type", header + hex("01 61 c8 00"), std::nullopt, "Unknown pref type"},
      {"value not UTF-8", header + hex("01 61 01 ff"), std::nullopt, "Failed to read string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No end pointer is passed, so an early stop shows only in which entries came back.
    auto got = launch::parse_player_prefs(c.bytes);
    if (!c.entries) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->entries, *c.entries);
    // Stored as 34 12, so a reader with the bytes swapped would give 0x3412.
    EXPECT_EQ(got->header_word_1, 0x1234);
    EXPECT_EQ(got->header_word_2, 0x0001);
    EXPECT_EQ(got->max_file_size, 0x1000u);
  }
}

TEST(PlayerPrefsFile, HeaderOnlyAndMixedRecordRoundTrip) {
  TestDir dir;
  const auto path = dir.path() / "prefs.upp";
  ASSERT_TRUE(launch::write_player_prefs(empty_prefs(), path));
  // An empty record is still a full header on disk, not an empty file.
  EXPECT_EQ(core::read_file(path).value(), header);

  PlayerPrefs p = empty_prefs();
  // The 300-byte text takes the long form, and the empty key is a single zero byte. The NaN can be
  // compared for equality because PrefFloat compares bits; as a float it would not equal itself.
  p.entries = {
      {"name", PrefValue::string("Ann \"the\" player")},
      {"long", PrefValue::string(std::string(300, 'z'))},
      {"volume", PrefValue::floating(PrefFloat::of(0.25f))},
      {"nan", PrefValue::floating(PrefFloat{0xffc0abcd})},
      {"level", PrefValue::integer(-17)},
      {"fullscreen", PrefValue::boolean(true)},
      {"", PrefValue::string("empty key")},
  };
  ASSERT_TRUE(launch::write_player_prefs(p, path));
  auto back = launch::read_player_prefs(path);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, p);

  // A String that reads "true" comes back as a Bool.
  p.entries = {{"flag", PrefValue::string("true")}};
  ASSERT_TRUE(launch::write_player_prefs(p, path));
  EXPECT_EQ(launch::read_player_prefs(path).value().entries.at("flag"), PrefValue::boolean(true));
}

TEST(PlayerPrefsFile, SizeLimitAtTheBoundary) {
  TestDir dir;
  const auto path = dir.path() / "prefs.upp";
  PlayerPrefs p = empty_prefs();
  p.entries = {{"k", PrefValue::string("v")}};  // 16 + 2 + 2 bytes
  // Exactly the encoded size, which must still be accepted.
  p.max_file_size = 20;
  ASSERT_TRUE(launch::write_player_prefs(p, path));
  const std::string written = core::read_file(path).value();
  EXPECT_EQ(written.size(), 20u);

  // One more byte of text makes 21, the smallest size over the limit.
  p.entries = {{"k", PrefValue::string("vw")}};
  auto over = launch::write_player_prefs(p, path);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "PlayerPrefs size 21 exceeded max size of 20");
  // The refused write must leave the earlier file as it was.
  EXPECT_EQ(core::read_file(path).value(), written);
}

TEST(PlayerPrefsFile, FileErrorsCarryTheSystemText) {
  TestDir dir;
  auto missing = launch::read_player_prefs(dir.path() / "none.upp");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Failed to read file: No such file or directory (os error 2)");

  // A regular file stands where the next path needs a folder, so the write has to fail.
  ASSERT_TRUE(core::write_file_atomic(dir.path() / "file", "x"));
  auto blocked = launch::write_player_prefs(empty_prefs(), dir.path() / "file" / "prefs.upp");
  ASSERT_FALSE(blocked);
  // Only the prefix and the error number's form are checked, which leaves open which system error
  // the write meets.
  EXPECT_TRUE(blocked.error().message.starts_with("Failed to write file: ")) << blocked.error().message;
  EXPECT_NE(blocked.error().message.find("(os error "), std::string::npos) << blocked.error().message;
}

// 2.0 needs the added ".0", while 0.1f must print in its shortest form and not as the longer
// decimal it really holds. The quote inside the text must come out escaped.
TEST(PrefValue, DebugForm) {
  EXPECT_EQ(launch::debug_form(PrefValue::integer(3)), "Int(3)");
  EXPECT_EQ(launch::debug_form(PrefValue::string("a\"b")), "String(\"a\\\"b\")");
  EXPECT_EQ(launch::debug_form(PrefValue::floating(PrefFloat::of(2.0f))), "Float(2.0)");
  EXPECT_EQ(launch::debug_form(PrefValue::floating(PrefFloat::of(0.1f))), "Float(0.1)");
  EXPECT_EQ(launch::debug_form(PrefValue::boolean(false)), "Bool(false)");
}

}  // namespace
