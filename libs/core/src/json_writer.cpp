/*
 * Appends JSON to out_, compact or indented by two spaces per level. A stack with one entry per
 * open container tells whether it is an array and already has items. From it, before_value()
 * places the commas between array elements and key() those between object members. The caller must
 * write a key before each value in an object and match each begin with its end, because key() and
 * the end methods use the top of the stack unchecked.
 */
#include "core/json_writer.hpp"

#include <charconv>
#include <cmath>

#include "core/text.hpp"

namespace core::json {

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(levels_.size() * 2, ' ');
}

void Writer::before_value() {
  if (levels_.empty() || !levels_.back().array) return;  // top level, or after a key
  Level& l = levels_.back();
  if (l.has_items) out_.push_back(',');
  if (pretty_) newline_indent();
  l.has_items = true;
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  levels_.push_back({false, false});
}

void Writer::end_object() {
  bool had = levels_.back().has_items;
  // Popped before indenting, so that the brace lines up with the line that opened the object. An
  // empty object gets no line break and stays `{}`.
  levels_.pop_back();
  if (pretty_ && had) newline_indent();
  out_.push_back('}');
}

void Writer::key(std::string_view k) {
  Level& l = levels_.back();
  if (l.has_items) out_.push_back(',');
  if (pretty_) newline_indent();
  l.has_items = true;
  append_quoted(out_, k);
  out_.append(pretty_ ? ": " : ":");
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  levels_.push_back({true, false});
}

void Writer::end_array() {
  bool had = levels_.back().has_items;
  // Same order as in end_object(): the indent must be that of the outer level.
  levels_.pop_back();
  if (pretty_ && had) newline_indent();
  out_.push_back(']');
}

void Writer::write_null() {
  before_value();
  out_.append("null");
}

void Writer::write_bool(bool b) {
  before_value();
  out_.append(b ? "true" : "false");
}

void Writer::write_unsigned(std::uint64_t u) {
  before_value();
  // A 64-bit value takes at most 20 characters, sign included, so the conversion can't run out of
  // room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, r.ptr);
}

void Writer::write_signed(std::int64_t i) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, r.ptr);
}

void Writer::write_double(double d) {
  if (!std::isfinite(d)) {
    // JSON has no NaN or infinity. write_null() calls before_value() itself, so calling it here as
    // well would write a second comma in an array.
    write_null();
    return;
  }
  before_value();
  out_.append(format_double(d));
}

void Writer::write_string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}

// Recurses once per nesting level, so stack use grows with the depth of the value. Members are
// written as they come, without filtering repeated keys.
void Writer::write_value(ValueRef v) {
  switch (v.kind()) {
    case Kind::null: write_null(); break;
    case Kind::boolean: write_bool(v.boolean()); break;
    case Kind::unsigned_integer: write_unsigned(v.unsigned_integer()); break;
    case Kind::signed_integer: write_signed(v.signed_integer()); break;
    case Kind::floating: write_double(v.number()); break;
    case Kind::string: write_string(v.string()); break;
    case Kind::array:
      begin_array();
      for (ValueRef e : v.elements()) write_value(e);
      end_array();
      break;
    case Kind::object:
      begin_object();
      for (const Member& m : v.members()) {
        key(m.key);
        write_value(m.value());
      }
      end_object();
      break;
  }
}

// Keeps a point or an exponent in the result, so the text still reads as floating point. Expects a
// finite number, since the layout below relies on finding an exponent.
std::string format_double(double d) {
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  // Shortest round-trip digits, then laid out by the magnitude of the number.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp = 0;
  // from_chars doesn't accept a leading plus, so it is skipped; a minus is parsed as part of the
  // number.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  auto length = static_cast<int>(digits.size());
  // For 1234.5 the digits are 12345 and exp is 3, so kk is 4 and the point goes after the fourth
  // digit.
  int kk = exp + 1;  // position of the decimal point relative to the digits
  // Whole numbers are padded with zeros: 1500 has digits 15 and kk 4, giving "1500.0".
  if (length <= kk && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    // Small fractions get -kk zeros after the point: 0.00015 has digits 15 and kk -3.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // What is left is too large or too small for plain notation: 1e16 has kk 17 and becomes
    // "1e16", with no plus sign.
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

namespace {

void append_escaped(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  // run marks the start of the text not yet copied, so stretches that need no escape are appended
  // in one go.
  const char* run = s.data();
  const char* end = s.data() + s.size();
  for (const char* p = run; p < end; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(run, p);
    run = p + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
  }
  out.append(run, end);
}

}  // namespace

// Pure ASCII skips the UTF-8 check. Malformed input is repaired before escaping, so the quoted
// text is valid UTF-8 either way.
void append_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  bool ascii = true;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii || is_valid_utf8(s))
    append_escaped(out, s);
  else
    append_escaped(out, to_valid_utf8(s));
  out.push_back('"');
}

}  // namespace core::json
