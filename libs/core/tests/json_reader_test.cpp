/*
 * Tests that pin down the reader's contract: which texts Document::parse accepts, what kind and
 * value the parsed nodes get, and the exact message and position of a rejection. A parse result
 * converts to false on failure, so it is tested before the document or the error is used. From
 * root(), a ValueRef walks the document by index, by key or over its members. The long case lists
 * are tables, and their loops print the text to identify a failing row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"

using core::json::Document;
using core::json::Kind;
using core::json::ValueRef;

namespace {

struct Accepted {
  std::string text;
  Kind kind;
};

TEST(JsonReader, AcceptsEveryKindOfValue) {
  // A number's kind depends on range as well as spelling. 18446744073709551615 is the largest
  // unsigned 64-bit value, so one more becomes floating; -9223372036854775808 is the smallest
  // signed one, so one less does too. -0 is floating because an integer would lose its sign.
  const std::vector<Accepted> cases = {
      {"null", Kind::null},
      {"true", Kind::boolean},
      {"false", Kind::boolean},
      {"0", Kind::unsigned_integer},
      {"123", Kind::unsigned_integer},
      {"18446744073709551615", Kind::unsigned_integer},
      {"18446744073709551616", Kind::floating},
      {"-1", Kind::signed_integer},
      {"-9223372036854775808", Kind::signed_integer},
      {"-9223372036854775809", Kind::floating},
      {"-0", Kind::floating},
      {"1.5", Kind::floating},
      {"1e3", Kind::floating},
      {"1E+3", Kind::floating},
      {"-0.5e-10", Kind::floating},
      {"1e-400", Kind::floating},
      {"\"\"", Kind::string},
      {R"("a\"b\\c\/d\b\f\n\r\t")", Kind::string},
      {R"("\u00e9\ud83d\ude00")", Kind::string},
      {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", Kind::string},
      {"[]", Kind::array},
      {"{}", Kind::object},
      {"[1,[2,[3,{}]]]", Kind::array},
      {R"({"a":{"b":[null,true]},"c":"d"})", Kind::object},
      {" \t\r\n 1 \n\r\t ", Kind::unsigned_integer},
  };
  for (const auto& c : cases) {
    auto doc = Document::parse(c.text);
    ASSERT_TRUE(doc) << c.text << ": " << doc.error().message;
    EXPECT_EQ(doc->root().kind(), c.kind) << c.text;
  }
}

TEST(JsonReader, NumbersKeepTheirValues) {
  auto doc = Document::parse("[18446744073709551615, -9223372036854775808, -0, 2.5e3, 1e-400, 123456789012345678901]");
  ASSERT_TRUE(doc);
  ValueRef r = doc->root();
  EXPECT_EQ(r.at(0).unsigned_integer(), 18446744073709551615ull);
  EXPECT_EQ(r.at(1).signed_integer(), INT64_MIN);
  // Checked apart from the value: -0.0 == 0.0 is true, so the next line would pass without the
  // sign.
  EXPECT_TRUE(std::signbit(r.at(2).number()));
  EXPECT_EQ(r.at(2).number(), 0.0);
  EXPECT_EQ(r.at(3).number(), 2500.0);
  // Too small for a double, so it reads as zero. A number that is too large, such as 1e400, is an
  // error instead.
  EXPECT_EQ(r.at(4).number(), 0.0);
  // This integer needs more than 64 bits, so it is kept as a double.
  EXPECT_EQ(r.at(5).number(), 123456789012345678901.0);
}

TEST(JsonReader, StringsAreDecoded) {
  auto doc = Document::parse(R"(["plain", "a\"b\\c\/d\b\f\n\r\t", "\u00e9\u20ac\ud83d\ude00", "\u0000x"])");
  ASSERT_TRUE(doc);
  ValueRef r = doc->root();
  EXPECT_EQ(r.at(0).string(), "plain");
  EXPECT_EQ(r.at(1).string(), "a\"b\\c/d\b\f\n\r\t");
  // The surrogate pair d83d de00 joins into one code point, U+1F600, which takes four UTF-8 bytes.
  EXPECT_EQ(r.at(2).string(), "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  // The length is given because a string_view made from the bare literal would end at the NUL and
  // be empty.
  EXPECT_EQ(r.at(3).string(), std::string_view("\0x", 2));
}

TEST(JsonReader, ObjectsKeepOrderAndDuplicates) {
  auto doc = Document::parse(R"({"b": 1, "a": 2, "b": 3})");
  ASSERT_TRUE(doc);
  ValueRef r = doc->root();
  ASSERT_EQ(r.size(), 3u);
  std::vector<std::string> keys;
  std::vector<std::uint64_t> values;
  // Iteration yields both "b" entries in text order, whereas find() gives just one.
  for (const auto& m : r.members()) {
    keys.emplace_back(m.key);
    values.push_back(m.value().unsigned_integer());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(values, (std::vector<std::uint64_t>{1, 2, 3}));
  ASSERT_TRUE(r.find("b"));
  EXPECT_EQ(r.find("b")->unsigned_integer(), 3u);  // the later one
  EXPECT_FALSE(r.find("c"));
}

// Lines count from 1. A start column is the number of bytes before the value on its line, and an
// end column includes the value's last byte: "x" has four spaces before it and takes three bytes,
// so it runs from 4 to 7.
TEST(JsonReader, ValuesKnowTheirPosition) {
  auto doc = Document::parse("{\n  \"a\": [1,\n    \"x\"],\n  \"b\": null\n}");
  ASSERT_TRUE(doc);
  ValueRef a = *doc->root().find("a");
  EXPECT_EQ(a.position(), (core::json::Position{2, 7}));
  EXPECT_EQ(a.at(1).position(), (core::json::Position{3, 4}));
  EXPECT_EQ(a.at(1).end_position(), (core::json::Position{3, 7}));
  EXPECT_EQ(doc->root().find("b")->position(), (core::json::Position{4, 7}));
}

TEST(JsonReader, DocumentsStayValidWhenMoved) {
  auto doc = Document::parse(R"({"k": "v"})");
  ASSERT_TRUE(doc);
  // This handle is taken before the move and read after it, so a ValueRef must not depend on the
  // address of the Document object.
  ValueRef v = *doc->root().find("k");
  Document moved = std::move(*doc);
  EXPECT_EQ(v.string(), "v");
  EXPECT_EQ(moved.root().find("k")->string(), "v");
}

struct Rejected {
  // A std::string carries its own length, which the case with a NUL byte in the middle needs.
  std::string text;
  std::string error;
};

TEST(JsonReader, RejectsWithTextAndPosition) {
  // An error column counts the bytes of the line up to and including the one at fault: in [1,] the
  // bracket is at 4. At end of input it is the number of bytes read on that line, and a newline
  // starts the next line at column 0. Text that merely stops is told apart from a wrong byte, so
  // nul is an EOF but nulx is not. Malformed UTF-8 is placed at the first byte that cannot belong:
  // ff itself, but the a0 after ed.
  const std::vector<Rejected> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},  // a byte-order mark
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"trUe", "expected ident at line 1 column 3"},
      {"True", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1e999, x]", "number out of range at line 1 column 7"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[,1]", "expected value at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\)", "EOF while parsing a string at line 1 column 2"},
      {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {std::string("\"a\0b\"", 5), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc0\x80\"", "invalid unicode code point at line 1 column 2"},      // overlong
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 3"},  // encoded surrogate
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 3"},  // beyond U+10FFFF
      {"\"a\x80\"", "invalid unicode code point at line 1 column 3"},          // lone continuation
      {"\"\xe2\x82", "EOF while parsing a string at line 1 column 3"},
      {"{}x", "trailing characters at line 1 column 3"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
      {"[1,\n2,\n]", "trailing comma at line 3 column 1"},
  };
  for (const auto& c : cases) {
    auto doc = Document::parse(c.text);
    ASSERT_FALSE(doc) << c.text;
    EXPECT_EQ(doc.error().message, c.error) << c.text;
  }
}

TEST(JsonReader, NestingDeeperThanTheLimitIsAnError) {
  const int limit = core::json::max_depth;
  std::string ok = std::string(limit, '[') + std::string(limit, ']');
  EXPECT_TRUE(Document::parse(ok));
  // One bracket past the limit. Column 128 is the first bracket that goes too deep, so 127
  // containers may be open at once.
  std::string deep = std::string(limit + 1, '[') + std::string(limit + 1, ']');
  auto doc = Document::parse(deep);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message, "recursion limit exceeded at line 1 column 128");
  // Far deeper input fails the same way, without exhausting the stack.
  std::string very_deep(1'000'000, '[');
  doc = Document::parse(very_deep);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message, "recursion limit exceeded at line 1 column 128");
  std::string objects;
  // Each level adds five bytes, so the 128th brace is at column 127 * 5 + 1 = 636. The objects are
  // never closed, but the limit is met before the end of input.
  for (int i = 0; i < 200; ++i) objects += "{\"a\":";
  doc = Document::parse(objects);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message, "recursion limit exceeded at line 1 column 636");
}

TEST(JsonReader, ColumnsCountBytes) {
  // "é" is two bytes: the column after it counts both.
  auto doc = Document::parse("\"\xc3\xa9\" x");
  ASSERT_FALSE(doc);
  // Quote, two bytes, quote and space make five, so the x is at column 6.
  EXPECT_EQ(doc.error().message, "trailing characters at line 1 column 6");
}

}  // namespace
