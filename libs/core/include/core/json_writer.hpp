#pragma once
// JSON writer: compact (no whitespace at all) for the front-end, pretty (two-space indent, `{}` and
// `[]` for empty containers, no final line break) for files. Keys come out in the order written.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace core::json {

enum class Style { compact, pretty };

class Writer {
 public:
  explicit Writer(Style style = Style::compact) : pretty_(style == Style::pretty) {}

  void begin_object();
  void end_object();
  void key(std::string_view k);  // inside an object, before each value
  void begin_array();
  void end_array();

  void write_null();
  void write_bool(bool b);
  void write_unsigned(std::uint64_t u);
  void write_signed(std::int64_t i);
  void write_double(double d);  // NaN and infinities as null
  void write_string(std::string_view s);
  void write_value(ValueRef v);  // a parsed value, as it was (members and duplicates in order)

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();

  struct Level {
    bool array;
    bool has_items;
  };
  bool pretty_;
  std::string out_;
  std::vector<Level> levels_;
};

// Shortest text that reads back as the same double, in the form "1.5", "1000.0", "1e16", "1.2e-7".
std::string format_double(double d);

// Appends s as a JSON string literal: '"', '\' and control characters escaped, the rest as UTF-8
// (a byte sequence that is not UTF-8 becomes U+FFFD so the output stays valid).
void append_quoted(std::string& out, std::string_view s);

}  // namespace core::json
