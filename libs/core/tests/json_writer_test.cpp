/*
 * Compares the JSON writer's finished text byte for byte with literals. One shared call sequence
 * is written in both layouts, so the two expected texts differ in white space alone; the other
 * cases cover strings, doubles and a parse followed by a write. Inside an object a key call comes
 * before its value, array elements go without one, and commas and indentation come from the
 * writer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json.hpp"
#include "core/json_writer.hpp"

using core::json::Document;
using core::json::Style;
using core::json::Writer;

namespace {

void sample(Writer& w) {
  w.begin_object();
  w.key("a");
  w.write_unsigned(1);
  w.key("empty_object");
  w.begin_object();
  w.end_object();
  w.key("empty_array");
  w.begin_array();
  w.end_array();
  w.key("list");
  w.begin_array();
  w.write_signed(-2);
  w.write_bool(true);
  w.write_null();
  w.begin_object();
  w.key("x");
  w.write_string("y");
  w.end_object();
  w.end_array();
  w.end_object();
}

TEST(JsonWriter, CompactHasNoWhitespace) {
  Writer w(Style::compact);
  sample(w);
  EXPECT_EQ(w.text(), R"({"a":1,"empty_object":{},"empty_array":[],"list":[-2,true,null,{"x":"y"}]})");
}

TEST(JsonWriter, PrettyIndentsTwoSpacesAndEndsWithoutLineBreak) {
  Writer w(Style::pretty);
  sample(w);
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"a\": 1,\n"
            "  \"empty_object\": {},\n"
            "  \"empty_array\": [],\n"
            "  \"list\": [\n"
            "    -2,\n"
            "    true,\n"
            "    null,\n"
            "    {\n"
            "      \"x\": \"y\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(JsonWriter, TopLevelEmptyContainers) {
  Writer a(Style::pretty);
  a.begin_object();
  a.end_object();
  EXPECT_EQ(a.text(), "{}");
  Writer b(Style::pretty);
  b.begin_array();
  b.end_array();
  EXPECT_EQ(b.text(), "[]");
}

TEST(JsonWriter, EscapesOnlyWhatMustBe) {
  Writer w;
  static constexpr char raw[] = "q\" b\\ s/ \b\f\n\r\t \x01\x1f\x7f \xc3\xa9 \0";
  w.write_string(std::string_view(raw, sizeof raw - 1));
  EXPECT_EQ(w.text(), "\"q\\\" b\\\\ s/ \\b\\f\\n\\r\\t \\u0001\\u001f\x7f \xc3\xa9 \\u0000\"");
}

TEST(JsonWriter, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  Writer w;
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xff
  // escape.
  w.write_string("a\xff" "b");
  EXPECT_EQ(w.text(), "\"a\xef\xbf\xbd" "b\"");
  EXPECT_TRUE(Document::parse(w.text()));
}

TEST(JsonWriter, DoublesInShortestForm) {
  struct Case {
    double d;
    const char* text;
  };
  // 1e15 is written out in full and 1e16 takes an exponent; at the small end 1.2345e-5 is written
  // out and 1e-7 is not.
  const Case cases[] = {
      {1.5, "1.5"},
      {1000.0, "1000.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      {0.001, "0.001"},
      {0.0001, "0.0001"},
      {1.2345e-5, "0.000012345"},
      {1e-7, "1e-7"},
      {-2.5e-300, "-2.5e-300"},
      {123.456, "123.456"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::json::format_double(c.d), c.text) << c.text;
  Writer w;
  w.begin_array();
  // JSON has no number for NaN or infinity, so both become null.
  w.write_double(std::numeric_limits<double>::quiet_NaN());
  w.write_double(std::numeric_limits<double>::infinity());
  w.end_array();
  EXPECT_EQ(w.text(), "[null,null]");
}

TEST(JsonWriter, ParsedValuesRoundTrip) {
  // The key b occurs twice and the keys are unsorted: order and duplicates must survive, which a
  // map keyed by name would lose.
  const char* text = R"({"b":[1,-2,2.5,"x\n",{}],"a":null,"b":{"c":[]},"t":true})";
  auto doc = Document::parse(text);
  ASSERT_TRUE(doc);
  Writer w;
  w.write_value(doc->root());
  EXPECT_EQ(w.text(), text);
}

}  // namespace
