/*
 * Reads typed values out of a parsed JSON document and records why a read failed. Read functions
 * return false on failure, while ReadContext keeps the first message with an index into the text.
 * Some failures are recorded without a final place, and settle() then moves the index once the
 * enclosing container is known. Variant is used in order: open(), then unit() or payload_ready(),
 * then close() once the payload is read. For text input, finish_text() turns the outcome into a
 * Status and also reports a syntax error that the typed read didn't run into.
 */
#include "core/json_record.hpp"

#include <unordered_map>

#include "core/text.hpp"

namespace core::json {
namespace {

std::size_t skip_ws(const std::string& t, std::size_t off) {
  while (off < t.size() && (t[off] == ' ' || t[off] == '\n' || t[off] == '\t' || t[off] == '\r')) ++off;
  return off;
}

// An unrepresentable number still has kind floating, so only this flag tells it from an ordinary
// one.
bool out_of_range(ValueRef v) { return v.kind() == Kind::floating && (v.node().flags & detail::out_of_range); }

}  // namespace

std::string ReadContext::describe(ValueRef v) {
  switch (v.kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return v.boolean() ? "boolean `true`" : "boolean `false`";
    case Kind::unsigned_integer: return fmt::format("integer `{}`", v.unsigned_integer());
    case Kind::signed_integer: return fmt::format("integer `{}`", v.signed_integer());
    case Kind::floating: return fmt::format("floating point `{}`", format_double(v.number()));
    case Kind::string: return "string " + debug_quoted(v.string());
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  return "value";
}

// Returns false in every case so that callers can write `return record(...)`. The first message
// wins: a failure deep in a value isn't replaced by one that an outer reader adds on the way out.
bool ReadContext::record(std::string message, std::size_t index, bool placed) {
  if (message_) return false;
  message_ = std::move(message);
  index_ = index;
  placed_ = placed;
  return false;
}

bool ReadContext::fail_at_value(ValueRef v, std::string message) {
  // A streaming reader looks at a container's first byte only; it reads a scalar to its end.
  bool container = v.kind() == Kind::array || v.kind() == Kind::object;
  return record(std::move(message), container ? v.offset() : v.end_offset(), true);
}

bool ReadContext::invalid_type(ValueRef v, std::string_view expected) {
  // The range error takes precedence over the mismatch, whatever type was expected.
  if (out_of_range(v)) return fail_at_value(v, "number out of range");
  return fail_at_value(v, fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

bool ReadContext::invalid_value(ValueRef v, std::string_view expected) {
  if (out_of_range(v)) return fail_at_value(v, "number out of range");
  return fail_at_value(v, fmt::format("invalid value: {}, expected {}", describe(v), expected));
}

bool ReadContext::fail_at(std::size_t index, std::string message) { return record(std::move(message), index, true); }

// Stores where reading stopped, not the final place; settle() moves the index from there.
bool ReadContext::fail_unplaced(std::size_t stop, std::string message) {
  return record(std::move(message), stop, false);
}

// Uses the parser's own error if it has one; otherwise the text is taken to have ended too early.
bool ReadContext::syntax_error() {
  if (doc_.error) return record(doc_.error->message, doc_.error->index, true);
  return record("EOF while parsing a value", doc_.text.size(), true);
}

// Moves an unplaced failure past what follows the value in its container. In `["a" , 1]` a stop at
// 4 skips the space, the comma and the next space and ends at 7. In an object only a closing brace
// is stepped over, so a comma stays where the index points. Setting placed_ keeps outer containers
// from moving it again.
void ReadContext::settle(ValueRef container) {
  if (!message_ || placed_) return;
  placed_ = true;
  const std::string& t = doc_.text;
  std::size_t off = skip_ws(t, index_);
  if (container.kind() == Kind::object) {
    if (off < t.size() && t[off] == '}') ++off;
  } else if (off < t.size()) {
    if (t[off] == ']')
      ++off;
    else if (t[off] == ',')
      off = skip_ws(t, off + 1);
  }
  index_ = off;
}

std::string ReadContext::error_text() const {
  if (!message_) return {};
  if (mode_ == Mode::text && placed_) return detail::error_text(doc_, *message_, index_);
  return *message_;
}

bool Codec<double>::read(ReadContext& ctx, ValueRef v, double& out) {
  if (!v.is_number()) return ctx.invalid_type(v, "f64");
  // Checked before the assignment, so out keeps its old value on failure.
  if (out_of_range(v)) return ctx.fail_at_value(v, "number out of range");
  out = v.number();
  return true;
}

bool Codec<Uuid>::read(ReadContext& ctx, ValueRef v, Uuid& out) {
  if (v.kind() != Kind::string) return ctx.invalid_type(v, "a UUID string");
  auto parsed = Uuid::parse(v.string());
  if (!parsed) return ctx.fail_at_value(v, parsed.error().message);
  out = *parsed;
  return true;
}

namespace detail {

// Marks each member whose key occurs again later, so that the last one counts: keys a, b, a give
// true, false, false. Up to 16 members are compared pairwise without building a map; larger
// objects record the last index of each key and mark the members at other indexes.
std::vector<bool> superseded_members(ValueRef object) {
  std::vector<std::string_view> keys;
  keys.reserve(object.size());
  for (const Member& m : object.members()) keys.push_back(m.key);
  std::vector<bool> superseded(keys.size(), false);
  if (keys.size() <= 16) {
    for (std::size_t i = 0; i < keys.size(); ++i)
      for (std::size_t j = i + 1; j < keys.size(); ++j)
        if (keys[i] == keys[j]) {
          superseded[i] = true;
          break;
        }
  } else {
    std::unordered_map<std::string_view, std::size_t> last;
    for (std::size_t i = 0; i < keys.size(); ++i) last[keys[i]] = i;
    for (std::size_t i = 0; i < keys.size(); ++i) superseded[i] = last[keys[i]] != i;
  }
  return superseded;
}

// Checks what follows last_end, the end of the last element read, and returns true only if the
// array closes there. With last_end 4, `[1,2,3]` gives "trailing characters" at 6 and `[1,2,]`
// gives "trailing comma" at 6. Outside text mode it fails without looking.
bool extra_elements(ReadContext& ctx, ValueRef array, std::size_t last_end) {
  if (!ctx.text_mode())
    return ctx.fail_at(0, fmt::format("invalid length {}, expected fewer elements in array", array.size()));
  // As a streaming reader closing the array would see it.
  const std::string& t = ctx.document().text;
  std::size_t off = skip_ws(t, last_end);
  if (off >= t.size()) return ctx.fail_at(t.size(), "EOF while parsing a list");
  if (t[off] == ']') return true;
  if (t[off] == ',') {
    off = skip_ws(t, off + 1);
    bool closes = off < t.size() && t[off] == ']';
    // If the text ends after the comma, off + 1 would lie past the end, hence the clamp.
    return ctx.fail_at(std::min(t.size(), off + 1), closes ? "trailing comma" : "trailing characters");
  }
  return ctx.fail_at(off + 1, "trailing characters");
}

Status finish_text(ReadContext& ctx, const DocumentData& doc, bool ok) {
  if (!ok) {
    // A read may return false without recording a message; the parser's error then explains it.
    if (!ctx.failed()) ctx.syntax_error();
    return fail(ctx.error_text());
  }
  // A successful read isn't enough: the parser may have failed at a point the typed read didn't
  // touch.
  if (doc.error) return fail(error_text(doc, doc.error->message, doc.error->index));
  return {};
}

}  // namespace detail

std::string one_of(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0: return "there are no variants";
    case 1: return fmt::format("`{}`", names[0]);
    case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
      }
      return out;
    }
  }
}

// Accepts a bare string, as in `"A"`, or an object whose key is the name, as in `{"A": 1}`. It
// only finds the name and payload; the caller matches the name and reads the payload.
bool Variant::open(ReadContext& ctx, ValueRef v) {
  ctx_ = &ctx;
  whole_ = v;
  const auto& doc = ctx.document();
  if (v.kind() == Kind::string) {
    name_node_ = v;
    name_ = v.string();
    return true;
  }
  if (v.kind() != Kind::object) {
    if (!ctx.text_mode()) return ctx.invalid_type(v, "string or map");
    return ctx.fail_at(std::min(doc.text.size(), v.offset() + 1), "expected value");
  }
  object_form_ = true;
  if (!ctx.text_mode()) {
    // A parsed object keeps one value per key: it must hold exactly one key.
    bool single = v.size() > 0;
    bool have_first = false;
    std::string_view first;
    // A repeated key is allowed and its last value wins: `{"A":1,"A":2}` is A with 2. Two
    // different keys, or none, are refused.
    for (const Member& m : v.members()) {
      if (!have_first) {
        first = m.key;
        have_first = true;
      } else if (m.key != first) {
        single = false;
      }
      name_node_ = ValueRef(&doc, m.key_index);
      payload_ = m.value();
    }
    if (!single) return ctx.invalid_value(v, "map with a single key");
    name_ = first;
    return true;
  }
  const detail::Node& node = v.node();
  if (v.size() == 0 && !(node.flags & detail::dangling_key)) {
    // No key came before the object closed or broke.
    std::size_t off = skip_ws(doc.text, v.offset() + 1);
    if (off >= doc.text.size()) return ctx.fail_at(doc.text.size(), "EOF while parsing a value");
    // A quote means that a key was begun but not stored, so the parser's error describes the
    // problem.
    if (doc.text[off] == '"') return ctx.syntax_error();
    return ctx.fail_at(off + 1, "expected value");
  }
  // Nodes lie in document order: the first key directly follows its object and the value follows
  // the key. Only this first member is used; close() checks that no other comes after it.
  name_node_ = ValueRef(&doc, v.index() + 1);
  name_ = name_node_.string();
  // Size 0 here means a key without a value. payload_ stays unset, so dangling_ must be tested
  // before it is used.
  if (v.size() == 0)
    dangling_ = true;
  else
    payload_ = ValueRef(&doc, v.index() + 2);
  return true;
}

bool Variant::unknown(std::span<const std::string_view> expected) {
  // Worded separately because "expected there are no variants" would not read as a sentence.
  if (expected.empty()) return ctx_->fail_at_value(name_node_, fmt::format("unknown variant `{}`, there are no variants", name_));
  return ctx_->fail_at_value(name_node_, fmt::format("unknown variant `{}`, expected {}", name_, one_of(expected)));
}

// A bare name and an object with a null payload both count as a unit variant.
bool Variant::unit() {
  if (!object_form_) return true;
  if (dangling_) return ctx_->syntax_error();
  if (payload_.is_null()) return true;
  return ctx_->invalid_type(payload_, "unit");
}

bool Variant::payload_ready() {
  if (!object_form_) return ctx_->fail_unplaced(whole_.end_offset(), "invalid type: unit variant, expected newtype variant");
  if (dangling_) return ctx_->syntax_error();
  return true;
}

// Call this only after unit() or payload_ready() succeeded, as it needs payload_. For
// `{"A":1,"B":2}` it fails at index 6, the comma. Parsed objects had their keys checked in open().
bool Variant::close() {
  if (!object_form_ || !ctx_->text_mode()) return true;
  const std::string& t = ctx_->document().text;
  std::size_t off = skip_ws(t, payload_.end_offset());
  if (off >= t.size()) return ctx_->fail_at(t.size(), "EOF while parsing an object");
  if (t[off] == '}') return true;
  return ctx_->fail_at(off, "expected value");
}

}  // namespace core::json
