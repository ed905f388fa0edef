/*
 * Tests for mapping JSON onto C++ types: small demo types get Codec specialisations, and texts are
 * read into them and written back out. A record codec works from a field table that sets key
 * names, defaults, what may be omitted and the order of output. Reading goes two ways: from_text
 * reports a fault with its place in the text, while from_value takes the root of a parsed Document
 * and gives no position. The two also differ on repeated keys and in some messages, so each has
 * its own table of failures.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json_record.hpp"

namespace json = core::json;

namespace demo {

enum class Theme { tervane, morvent_dark, morvent_light };  // strict
enum class Channel { prerelease, release };                 // lenient, with an alias

// A variant that carries a value: "off", "on" or {"on_with_limiter": 60}.
struct Limit {
  enum Kind { with_limit, off, on } kind = on;
  std::uint32_t limit = 0;
  // Compares limit even when kind does not use it, so two "on" values with different limits are
  // unequal.
  bool operator==(const Limit&) const = default;
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// The initialisers of check, channel and path differ from the defaults in this type's Codec, which
// lets the tests notice a field that reading left untouched: check starts false here but must be
// true when its key is missing.
struct Settings {
  bool check = false;
  Channel channel = Channel::prerelease;
  std::optional<Theme> theme;
  std::string path;
  Limit limit;
  std::optional<Size> size;
  std::optional<std::int64_t> weight;
};

struct Info {
  std::string hash;
  std::uint64_t size = 0;
};

struct Bundle {
  std::unordered_map<std::string, Info> files;
  std::vector<std::string> tags;
};

}  // namespace demo

// This table has no fallback, so an unknown name is an error that lists the names in table order.
// Case matters: "Tervane" is refused.
template <>
struct core::json::Codec<demo::Theme> : json::EnumCodec<demo::Theme> {
  static const json::EnumTable<demo::Theme>& table() {
    // A function-local static is built once, on the first call, so the returned reference stays
    // valid afterwards.
    static const json::EnumTable<demo::Theme> t{{{"tervane", demo::Theme::tervane},
                                                 {"morvent_dark", demo::Theme::morvent_dark},
                                                 {"morvent_light", demo::Theme::morvent_light}}};
    return t;
  }
};

template <>
struct core::json::Codec<demo::Channel> : json::EnumCodec<demo::Channel> {
  static const json::EnumTable<demo::Channel>& table() {
    // The three parts are the names proper, extra names accepted on reading, and the value for
    // unknown names. "pre_release" therefore reads as prerelease, which is written as
    // "prerelease", and "beta" gives release. A wrong JSON type, such as 5, is still an error.
    static const json::EnumTable<demo::Channel> t{
        {{"prerelease", demo::Channel::prerelease}, {"release", demo::Channel::release}},
        {{"pre_release", demo::Channel::prerelease}},
        demo::Channel::release};
    return t;
  }
};

template <>
struct core::json::Codec<demo::Limit> {
  // The variant comes as a string or as an object with a single key. read_variant passes its name
  // to the callback, which goes on with newtype() for a carried value or unit() for none. kind is
  // set before the number is read, so out may have changed even when this returns false.
  static bool read(json::ReadContext& ctx, json::ValueRef v, demo::Limit& out) {
    return json::read_variant(ctx, v, [&](json::Variant& var) {
      if (var.name() == "on_with_limiter") {
        out.kind = demo::Limit::with_limit;
        return var.newtype(out.limit);
      }
      out.kind = var.name() == "off" ? demo::Limit::off : demo::Limit::on;  // anything else: on
      return var.unit();
    });
  }
  static void write(json::Writer& w, const demo::Limit& l) {
    // Variants without a value are plain strings, so a limit stored beside "off" or "on" is not
    // written.
    if (l.kind != demo::Limit::with_limit) return w.write_string(l.kind == demo::Limit::off ? "off" : "on");
    w.begin_object();
    w.key("on_with_limiter");
    w.write_unsigned(l.limit);
    w.end_object();
  }
};

template <>
struct core::json::Codec<demo::Size> : json::RecordCodec<demo::Size> {
  static const json::Record<demo::Size>& record() {
    // The order matters for the list form: [3, 4] gives width 3 and height 4. It also decides
    // which missing field is reported first, so {} names width.
    static const auto r =
        json::Record<demo::Size>("Size").required("width", &demo::Size::width).required("height", &demo::Size::height);
    return r;
  }
};

template <>
struct core::json::Codec<demo::Settings> : json::RecordCodec<demo::Settings> {
  static const json::Record<demo::Settings>& record() {
    using S = demo::Settings;
    // The chain's order fixes the order of written keys and each field's index in the list form.
    // An empty theme or size is omitted on writing, but weight has Write::always and comes out as
    // null. The default for path is a callable that makes the string; the other defaults are plain
    // values.
    static const auto r = json::Record<S>("Settings")
                              .defaulted("check", &S::check, true)
                              .defaulted("channel", &S::channel, demo::Channel::release)
                              .optional("theme", &S::theme)
                              .defaulted("path", &S::path, [] { return std::string("/default"); })
                              .defaulted("limit", &S::limit, demo::Limit{})
                              .optional("size", &S::size)
                              .optional("weight", &S::weight, json::Write::always);
    return r;
  }
};

template <>
struct core::json::Codec<demo::Info> : json::RecordCodec<demo::Info> {
  static const json::Record<demo::Info>& record() {
    static const auto r =
        json::Record<demo::Info>("Info").required("hash", &demo::Info::hash).required("size", &demo::Info::size);
    return r;
  }
};

template <>
struct core::json::Codec<demo::Bundle> : json::RecordCodec<demo::Bundle> {
  static const json::Record<demo::Bundle>& record() {
    // files must be present and is written even when empty, while tags may be missing and is left
    // out when empty.
    static const auto r = json::Record<demo::Bundle>("Bundle")
                              .required("files", &demo::Bundle::files)
                              .defaulted("tags", &demo::Bundle::tags, std::vector<std::string>{},
                                         json::Write::when_not_empty);
    return r;
  }
};

namespace {

using demo::Settings;

TEST(JsonRecord, MissingKeysTakeTheirDefaults) {
  auto s = json::from_text<Settings>("{}");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_TRUE(s->check);
  EXPECT_EQ(s->channel, demo::Channel::release);
  EXPECT_FALSE(s->theme);
  EXPECT_EQ(s->path, "/default");
  EXPECT_EQ(s->limit, demo::Limit{});
  EXPECT_FALSE(s->size);
  EXPECT_FALSE(s->weight);
}

TEST(JsonRecord, ReadsEveryForm) {
  // The keys are out of record order, the unknown "zzz" is skipped with all it contains, size
  // comes as a list, and channel and limit use the object form, where a variant without a value
  // carries null.
  auto s = json::from_text<Settings>(R"({"size": [3, 4], "zzz": {"a": [1, {"b": null}]}, "check": false,
    "theme": "morvent_dark", "channel": {"prerelease": null}, "limit": {"on_with_limiter": 60},
    "path": "p", "weight": -5})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_FALSE(s->check);
  EXPECT_EQ(s->channel, demo::Channel::prerelease);
  EXPECT_EQ(s->theme, demo::Theme::morvent_dark);
  EXPECT_EQ(s->path, "p");
  EXPECT_EQ(s->limit, (demo::Limit{demo::Limit::with_limit, 60}));
  EXPECT_EQ(s->size, (demo::Size{3, 4}));
  EXPECT_EQ(s->weight, -5);
}

TEST(JsonRecord, LenientEnumerationsFallBack) {
  struct Case {
    const char* text;
    demo::Channel channel;
  };
  // Unknown names fall back in both the string and the object form. Names match by exact case, so
  // "Prerelease" is unknown and becomes release.
  const Case cases[] = {
      {R"({"channel": "beta"})", demo::Channel::release},
      {R"({"channel": "pre_release"})", demo::Channel::prerelease},
      {R"({"channel": "Prerelease"})", demo::Channel::release},
      {R"({"channel": {"prerelease": null}})", demo::Channel::prerelease},
      {R"({"channel": {"nightly": null}})", demo::Channel::release},
  };
  for (const auto& c : cases) {
    auto s = json::from_text<Settings>(c.text);
    ASSERT_TRUE(s) << c.text << ": " << s.error().message;
    EXPECT_EQ(s->channel, c.channel) << c.text;
  }
  auto s = json::from_text<Settings>(R"({"limit": "bogus"})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->limit.kind, demo::Limit::on);
}

struct Failing {
  std::string text;
  std::string error;
};

// The length in a list message is the index of the first absent field that has no default, not
// always the element count. In [true, "release", null], path and limit at indexes 3 and 4 take
// their defaults but size at 5 has none, hence "invalid length 5"; [] stops at theme and says 2.
TEST(JsonRecord, TextFailuresCarryTheStreamingPosition) {
  // The column depends on the fault. A wrong scalar is placed at its last byte, a wrong list or
  // object just before its opening bracket, and a missing field or short list at the closing
  // bracket. A repeated field is placed at the closing quote of its key, before the colon is
  // looked for.
  const std::vector<Failing> cases = {
      {R"({"check": null})", "invalid type: null, expected a boolean at line 1 column 14"},
      {R"({"check": "true"})", "invalid type: string \"true\", expected a boolean at line 1 column 16"},
      {R"({"check": [true]})", "invalid type: sequence, expected a boolean at line 1 column 10"},
      {R"({"path": {}})", "invalid type: map, expected a string at line 1 column 9"},
      {R"({"theme": "light"})",
       "unknown variant `light`, expected one of `tervane`, `morvent_dark`, `morvent_light` at line 1 column 17"},
      {R"({"theme": "Tervane"})",
       "unknown variant `Tervane`, expected one of `tervane`, `morvent_dark`, `morvent_light` at line 1 column 19"},
      {R"({"theme": "tervane", "theme": "tervane"})", "duplicate field `theme` at line 1 column 28"},
      {R"({"theme": null, "theme": "tervane"})", "duplicate field `theme` at line 1 column 23"},
      {R"({"check": true, "check"})", "duplicate field `check` at line 1 column 24"},
      {R"({"channel": 5})", "expected value at line 1 column 13"},
      {R"({"channel": null})", "expected value at line 1 column 13"},
      {R"({"channel": {"prerelease": 1}})", "invalid type: integer `1`, expected unit at line 1 column 28"},
      {R"({"channel": {"prerelease": null, "release": null}})", "expected value at line 1 column 31"},
      {R"({"channel": {}})", "expected value at line 1 column 14"},
      {R"({"limit": "on_with_limiter"})", "invalid type: unit variant, expected newtype variant at line 1 column 28"},
      {R"({"limit": "on_with_limiter" , "check": true})",
       "invalid type: unit variant, expected newtype variant at line 1 column 28"},
      {R"({"limit": {"on_with_limiter": -1}})", "invalid value: integer `-1`, expected u32 at line 1 column 32"},
      {R"({"limit": {"on_with_limiter": 4294967296}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 40"},
      {R"({"limit": {"on_with_limiter": 1.0}})", "invalid type: floating point `1.0`, expected u32 at line 1 column 33"},
      {R"({"size": {"width": 1}})", "missing field `height` at line 1 column 21"},
      {R"({"size": {}})", "missing field `width` at line 1 column 11"},
      {R"({"size": [1]})", "invalid length 1, expected struct Size with 2 elements at line 1 column 12"},
      {R"({"size": [1, 2, 3]})", "trailing characters at line 1 column 17"},
      {R"({"size": [1, 2 3]})", "trailing characters at line 1 column 16"},
      {R"({"size": "1x2"})", "invalid type: string \"1x2\", expected struct Size at line 1 column 14"},
      {R"({"weight": 1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 14"},
      {R"({"weight": 1e3})", "invalid type: floating point `1000.0`, expected i64 at line 1 column 14"},
      {R"({"weight": 9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 30"},
      {R"({"weight": "5"})", "invalid type: string \"5\", expected i64 at line 1 column 14"},
      {R"({"weight": 1e999})", "number out of range at line 1 column 16"},
      {"[]", "invalid length 2, expected struct Settings with 7 elements at line 1 column 2"},
      {R"([true, "release"])", "invalid length 2, expected struct Settings with 7 elements at line 1 column 17"},
      {R"([true, "release", null])", "invalid length 5, expected struct Settings with 7 elements at line 1 column 23"},
      {R"("x")", "invalid type: string \"x\", expected struct Settings at line 1 column 3"},
      {"5", "invalid type: integer `5`, expected struct Settings at line 1 column 1"},
      {"null", "invalid type: null, expected struct Settings at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      // The first fault in reading order wins, whether it is one of syntax or of meaning.
      {R"({"check": 5, x)", "invalid type: integer `5`, expected a boolean at line 1 column 11"},
      {R"({"x": tru, "check": 5})", "expected ident at line 1 column 10"},
      {R"({"check": 5} x)", "invalid type: integer `5`, expected a boolean at line 1 column 11"},
      {R"({} x)", "trailing characters at line 1 column 4"},
      {R"({"size": [1, 2, "unterminated)", "trailing characters at line 1 column 17"},
      {R"({"size": [1, 2)", "EOF while parsing a list at line 1 column 14"},
      {R"({"check": true)", "EOF while parsing an object at line 1 column 14"},
      {R"({"check": true, "size": {"width": 1)", "EOF while parsing an object at line 1 column 35"},
      {"{\n  \"theme\": \"light\"\n}",
       "unknown variant `light`, expected one of `tervane`, `morvent_dark`, `morvent_light` at line 2 column 18"},
      {"{\n  \"size\": {\n    \"width\": 1\n  }\n}", "missing field `height` at line 4 column 3"},
  };
  for (const auto& c : cases) {
    auto s = json::from_text<Settings>(c.text);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error().message, c.error) << c.text;
  }
}

TEST(JsonRecord, StringsInMessagesAreEscaped) {
  auto s = json::from_text<Settings>(R"({"check": "a\"b\n\u0001"})");
  ASSERT_FALSE(s);
  // The message shows the decoded string escaped anew, but the column counts the raw text: the
  // string opens at 11 and its closing quote is at 24.
  EXPECT_EQ(s.error().message, "invalid type: string \"a\\\"b\\n\\u{1}\", expected a boolean at line 1 column 24");
}

TEST(JsonRecord, ValueModeKeepsTheLaterKeyAndGivesNoPosition) {
  // The Document is parsed whole before from_value sees it, so syntax errors do not arise here.
  // Some wording differs from text mode: a number for channel gives "expected string or map"
  // rather than "expected value", and an overlong list gives "invalid length" rather than trailing
  // characters.
  const std::vector<Failing> cases = {
      {R"({"theme": "light"})",
       "unknown variant `light`, expected one of `tervane`, `morvent_dark`, `morvent_light`"},
      {R"({"check": true, "check": null})", "invalid type: null, expected a boolean"},
      {R"({"channel": 5})", "invalid type: integer `5`, expected string or map"},
      {R"({"channel": {}})", "invalid value: map, expected map with a single key"},
      {R"({"channel": {"release": null, "prerelease": null}})", "invalid value: map, expected map with a single key"},
      {R"({"limit": "on_with_limiter"})", "invalid type: unit variant, expected newtype variant"},
      {R"({"size": {"width": 1}})", "missing field `height`"},
      {R"([true, "release"])", "invalid length 2, expected struct Settings with 7 elements"},
      {R"([true, "release", null, "/p", "on", null, null, 9])", "invalid length 8, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto doc = json::Document::parse(c.text);
    ASSERT_TRUE(doc) << c.text;
    auto s = json::from_value<Settings>(doc->root());
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error().message, c.error) << c.text;
  }
  // The earlier null for check would be a type fault, but only the later false counts. The two
  // prerelease keys also count as one, so the map passes as having a single key.
  auto doc = json::Document::parse(R"({"check": null, "check": false, "channel": {"prerelease": null, "prerelease": null}})");
  ASSERT_TRUE(doc);
  auto s = json::from_value<Settings>(doc->root());
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_FALSE(s->check);
  EXPECT_EQ(s->channel, demo::Channel::prerelease);
}

TEST(JsonRecord, MapsKeepTheLaterValueOfARepeatedKey) {
  auto b = json::from_text<demo::Bundle>(R"({"files": {"a": {"hash": "1", "size": 1}, "b": {"hash": "2", "size": 2},
    "a": {"hash": "3", "size": 3}}})");
  ASSERT_TRUE(b) << b.error().message;
  // A repeated map key is no fault, unlike a repeated record field in text mode. The second "a"
  // replaces the whole Info, hash and size alike.
  ASSERT_EQ(b->files.size(), 2u);
  EXPECT_EQ(b->files.at("a").hash, "3");
  EXPECT_EQ(b->files.at("a").size, 3u);
  EXPECT_EQ(b->files.at("b").hash, "2");
}

TEST(JsonRecord, NestedFailuresInMapsAndLists) {
  // A fault inside a container keeps the innermost value's message and position, with no key or
  // path added. In the last row the repeated "a" is allowed, so the missing colon is the first
  // fault.
  const std::vector<Failing> cases = {
      {R"({"files": {"a": {"hash": "h"}}})", "missing field `size` at line 1 column 29"},
      {R"({"files": {"a": {"hash": "h", "size": -1}}})", "invalid value: integer `-1`, expected u64 at line 1 column 40"},
      {R"({"files": null})", "invalid type: null, expected a map at line 1 column 14"},
      {R"({"files": [], "tags": "x"})", "invalid type: sequence, expected a map at line 1 column 10"},
      {R"({"files": {}, "tags": ["x", 1]})", "invalid type: integer `1`, expected a string at line 1 column 29"},
      {R"({"files": {}, "tags": {}})", "invalid type: map, expected a sequence at line 1 column 22"},
      {R"({"tags": []})", "missing field `files` at line 1 column 12"},
      {R"({"files": {"a": {"hash": "h", "size": 1}, "a"}})", "expected `:` at line 1 column 46"},
  };
  for (const auto& c : cases) {
    auto b = json::from_text<demo::Bundle>(c.text);
    ASSERT_FALSE(b) << c.text;
    EXPECT_EQ(b.error().message, c.error) << c.text;
  }
}

TEST(JsonRecord, UnsignedNumbersFollowTheirRules) {
  struct Case {
    const char* size;
    const char* error;  // nullptr: reads
  };
  // Floating numbers are not converted, even when whole. -1 is an integer out of range, hence
  // "invalid value", while 1e3, -0 and one above the 64-bit maximum are floating, hence "invalid
  // type".
  const Case cases[] = {
      {"0", nullptr},
      {"18446744073709551615", nullptr},
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"-1", "invalid value: integer `-1`, expected u64"},
      {"1.5", "invalid type: floating point `1.5`, expected u64"},
      {"1e3", "invalid type: floating point `1000.0`, expected u64"},
      {"-0", "invalid type: floating point `-0.0`, expected u64"},
      {"\"5\"", "invalid type: string \"5\", expected u64"},
      {"true", "invalid type: boolean `true`, expected u64"},
  };
  for (const auto& c : cases) {
    std::string text = std::string(R"({"hash": "h", "size": )") + c.size + "}";
    auto f = json::from_text<demo::Info>(text);
    if (!c.error) {
      ASSERT_TRUE(f) << c.size << ": " << f.error().message;
      continue;
    }
    ASSERT_FALSE(f) << c.size;
    // The text before the number is 22 bytes long, so adding the number's length gives the column
    // of its last byte: 24 for -1.
    std::string want = std::string(c.error) + " at line 1 column " + std::to_string(22 + std::strlen(c.size));
    EXPECT_EQ(f.error().message, want);
  }
}

TEST(JsonRecord, WritesKeysInRecordOrderWithOmissions) {
  Settings s;
  s.check = true;
  s.channel = demo::Channel::prerelease;
  s.path = "C:\\games";
  s.limit = {demo::Limit::with_limit, 30};
  // theme and size are empty and left out, weight is empty but written as null, and check is
  // written although it equals its default.
  EXPECT_EQ(json::to_compact(s),
            R"({"check":true,"channel":"prerelease","path":"C:\\games","limit":{"on_with_limiter":30},"weight":null})");
  s.theme = demo::Theme::morvent_light;
  s.size = demo::Size{800, 600};
  s.weight = 7;
  EXPECT_EQ(json::to_pretty(s),
            "{\n"
            "  \"check\": true,\n"
            "  \"channel\": \"prerelease\",\n"
            "  \"theme\": \"morvent_light\",\n"
            "  \"path\": \"C:\\\\games\",\n"
            "  \"limit\": {\n"
            "    \"on_with_limiter\": 30\n"
            "  },\n"
            "  \"size\": {\n"
            "    \"width\": 800,\n"
            "    \"height\": 600\n"
            "  },\n"
            "  \"weight\": 7\n"
            "}");
  // Settings has no operator==, so the round trip is compared through its compact text.
  auto back = json::from_text<Settings>(json::to_pretty(s));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(json::to_compact(*back), json::to_compact(s));

  demo::Bundle b;
  // An empty object stays on one line even in pretty form.
  EXPECT_EQ(json::to_pretty(b), "{\n  \"files\": {}\n}");
  b.tags = {"x"};
  EXPECT_EQ(json::to_compact(b), R"({"files":{},"tags":["x"]})");
}

TEST(JsonRecord, ScalarsAndListsAtTheTop) {
  EXPECT_EQ(json::from_text<bool>(" true "), true);
  EXPECT_EQ(json::from_text<std::vector<std::string>>(R"(["a","b"])"), (std::vector<std::string>{"a", "b"}));
  auto u = json::from_text<core::Uuid>(R"("{D2026DF2-2A6C-4BD0-AA4F-BC9530684CF3}")");
  ASSERT_TRUE(u);
  // Reading accepts braces and upper case, but writing gives lower case without braces.
  EXPECT_EQ(json::to_compact(*u), R"("d2026df2-2a6c-4bd0-aa4f-bc9530684cf3")");
  auto bad = json::from_text<core::Uuid>(R"("d2026df2-2a6c-4bd0-aa4f-bc9530684cf")");
  ASSERT_FALSE(bad);
  // Only the two ends are compared, which leaves the detail in the middle open. The UUID is one
  // digit short: 35 characters between two quotes put the closing quote at column 37.
  EXPECT_TRUE(bad.error().message.starts_with("UUID parsing failed: ")) << bad.error().message;
  EXPECT_TRUE(bad.error().message.ends_with(" at line 1 column 37")) << bad.error().message;
  auto num = json::from_text<core::Uuid>("5");
  ASSERT_FALSE(num);
  EXPECT_EQ(num.error().message, "invalid type: integer `5`, expected a UUID string at line 1 column 1");
  // A top-level variant fault that no container places has no position.
  auto limit = json::from_text<demo::Limit>(R"("on_with_limiter")");
  ASSERT_FALSE(limit);
  // Inside Settings the same fault is given column 28, one past the closing quote.
  EXPECT_EQ(limit.error().message, "invalid type: unit variant, expected newtype variant");
}

TEST(JsonRecord, OneOfWording) {
  // The wording follows the count: one name stands alone, two are joined by "or", and three are
  // listed after "one of", the form seen in the theme errors above.
  std::vector<std::string_view> names = {"a"};
  EXPECT_EQ(json::one_of(names), "`a`");
  names.push_back("b");
  EXPECT_EQ(json::one_of(names), "`a` or `b`");
  names.push_back("c");
  EXPECT_EQ(json::one_of(names), "one of `a`, `b`, `c`");
}

}  // namespace
