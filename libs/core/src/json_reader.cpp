/*
 * Turns JSON text into a flat array of nodes in document order, and turns failures into messages
 * with a line and a column. Document::parse calls parse_partial, which copies the text into a
 * DocumentData and runs a recursive-descent Parser over that copy. Nodes refer to the text by
 * offset, while strings with escapes are decoded into one shared buffer. A syntax error stops the
 * parser but keeps the nodes built so far, so parse_partial still returns a document where
 * Document::parse returns a failure. The string scan and is_valid_utf8 share one UTF-8 check.
 */
#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "core/json.hpp"
#include "core/text.hpp"

namespace core::json {
namespace detail {
namespace {

// Messages carry no position of their own; error_text appends the line and column when the error
// is reported.
constexpr const char* eof_list = "EOF while parsing a list";
constexpr const char* eof_object = "EOF while parsing an object";
constexpr const char* eof_string = "EOF while parsing a string";
constexpr const char* eof_value = "EOF while parsing a value";
constexpr const char* expected_colon = "expected `:`";
constexpr const char* expected_list_comma = "expected `,` or `]`";
constexpr const char* expected_object_comma = "expected `,` or `}`";
constexpr const char* expected_ident = "expected ident";
constexpr const char* expected_value = "expected value";
constexpr const char* invalid_escape = "invalid escape";
constexpr const char* invalid_number = "invalid number";
constexpr const char* invalid_code_point = "invalid unicode code point";
constexpr const char* control_character = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* key_must_be_string = "key must be a string";
constexpr const char* lone_surrogate = "lone leading surrogate in hex escape";
constexpr const char* trailing_comma = "trailing comma";
constexpr const char* trailing_characters = "trailing characters";
constexpr const char* unexpected_end_of_escape = "unexpected end of hex escape";
constexpr const char* recursion_limit = "recursion limit exceeded";

inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Bytes a string scan may pass over without a closer look: printable ASCII but '"' and '\'.
struct PlainTable {
  // Bytes from 0x80 up are left out because they need the UTF-8 check, and those below 0x20
  // because a raw control character is an error.
  bool plain[256];
  constexpr PlainTable() : plain() {
    for (int c = 0; c < 256; ++c) plain[c] = c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
  }
};
constexpr PlainTable plain_table;

// Length of a valid UTF-8 sequence at p (lead byte >= 0x80), or 0 with *bad at the first
// offending byte.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end, const unsigned char** bad) {
  unsigned char c = p[0];
  std::size_t need;
  // The range for the next byte. Only the second byte of a sequence can have a narrower one, set
  // by the lead byte below.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    // E0 with a second byte below A0 would be an overlong form, and ED with one above 9F would
    // encode a surrogate.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    // F0 needs 90 or more to avoid an overlong form, and F4 stops at 8F so that nothing passes
    // U+10FFFF.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    *bad = p;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // Text that ends inside a sequence gives *bad == end, which lets the string scan report end of
    // input instead of a bad code point.
    if (p + k >= end) {
      *bad = end;
      return 0;
    }
    unsigned char b = p[k];
    if (b < lo || b > hi) {
      *bad = p + k;
      return 0;
    }
    // From the third byte on, the plain continuation range applies again.
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

// Expects a code point up to 0x10FFFF that is not a surrogate; escape() rules those out before
// calling. For example 0xE9 takes the two-byte branch: 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Each parsing method returns true with p_ just past what it read, or false once an error has been
// stored in doc_.error. Callers pass false straight up without parsing further, so the first
// syntax error is the one kept.
class Parser {
 public:
  explicit Parser(DocumentData& doc)
      : doc_(doc),
        base_(reinterpret_cast<const unsigned char*>(doc.text.data())),
        p_(base_),
        end_(base_ + doc.text.size()) {}

  void run() {
    // A first guess of one node per eight bytes, plus 16; 800 bytes reserve 116 nodes. It is not a
    // limit, and the vector may still move as it grows.
    doc_.nodes.reserve(doc_.text.size() / 8 + 16);
    skip_ws();
    if (!value()) return;
    skip_ws();
    if (p_ != end_) peek_error(trailing_characters);
  }

 private:
  std::size_t index() const { return static_cast<std::size_t>(p_ - base_); }
  // The cast loses nothing because parse_partial refuses text whose size would not fit in 32 bits.
  std::uint32_t offset() const { return static_cast<std::uint32_t>(p_ - base_); }
  bool at_end() const { return p_ == end_; }

  // An error at the byte just looked at (its column counts it).
  bool peek_error(const char* message) {
    // Error indexes count bytes up to and including the offending one. In "[1 2" the '2' is at
    // index 3, so 4 is stored. At the end of the text there is no such byte, and the minimum keeps
    // the index at the text size.
    doc_.error = SyntaxError{message, std::min(doc_.text.size(), index() + 1)};
    return false;
  }
  // An error after what has been read.
  bool here_error(const char* message) {
    doc_.error = SyntaxError{message, index()};
    return false;
  }

  void skip_ws() {
    while (p_ != end_) {
      unsigned char c = *p_;
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r')
        ++p_;
      else
        break;
    }
  }

  // Returns an index, not a reference, because a later push can reallocate the nodes. The default
  // next is right for a value without children; finish() replaces it for containers.
  std::uint32_t push(Kind kind, std::uint32_t begin) {
    auto idx = static_cast<std::uint32_t>(doc_.nodes.size());
    Node& n = doc_.nodes.emplace_back();
    n.kind = kind;
    n.begin = begin;
    n.next = idx + 1;
    return idx;
  }

  // Matches the rest of a literal whose first letter the caller has consumed. What follows the
  // literal is not checked here: in "nullx" the 'x' is left for the enclosing container or run()
  // to reject.
  bool ident(const char* rest) {
    for (const char* r = rest; *r; ++r) {
      if (at_end()) return here_error(eof_value);
      unsigned char c = *p_++;
      if (c != static_cast<unsigned char>(*r)) return here_error(expected_ident);
    }
    return true;
  }

  bool value() {
    // Whitespace before the value has been skipped by the caller.
    if (at_end()) return peek_error(eof_value);
    std::uint32_t begin = offset();
    switch (*p_) {
      case 'n': {
        ++p_;
        if (!ident("ull")) return false;
        auto i = push(Kind::null, begin);
        doc_.nodes[i].end = offset();
        return true;
      }
      case 't':
      case 'f': {
        bool t = *p_ == 't';
        ++p_;
        if (!ident(t ? "rue" : "alse")) return false;
        auto i = push(Kind::boolean, begin);
        doc_.nodes[i].b = t;
        doc_.nodes[i].end = offset();
        return true;
      }
      case '"':
        ++p_;
        return string(begin);
      case '[':
        return array(begin);
      case '{':
        return object(begin);
      case '-':
        // The minus is stepped over so that number() starts at a digit, while begin still points
        // at the sign and keeps it in the node's span.
        ++p_;
        return number(false, begin);
      default:
        if (is_digit(*p_)) return number(true, begin);
        return peek_error(expected_value);
    }
  }

  bool number(bool positive, std::uint32_t begin) {
    if (at_end()) return here_error(eof_value);
    unsigned char c = *p_++;
    std::uint64_t significand = 0;
    bool is_float = false;
    if (c == '0') {
      // A leading zero must stand alone, so "01" is rejected, while "0", "0.5" and "0e1" go on.
      if (!at_end() && is_digit(*p_)) return peek_error(invalid_number);
    } else if (c >= '1' && c <= '9') {
      significand = c - '0';
      constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
      while (!at_end() && is_digit(*p_)) {
        unsigned d = *p_ - '0';
        if (!is_float) {
          // Tests for overflow before multiplying. The maximum is 18446744073709551615, so with
          // 1844674407370955161 accumulated a next digit of 5 still fits and 6 does not. An
          // integer that overflows becomes floating point, and its remaining digits are only
          // skipped, since to_double() reads the text again.
          if (significand > max / 10 || (significand == max / 10 && d > max % 10))
            is_float = true;
          else
            significand = significand * 10 + d;
        }
        ++p_;
      }
    } else {
      return here_error(invalid_number);
    }
    if (!at_end() && *p_ == '.') {
      ++p_;
      const unsigned char* digits = p_;
      while (!at_end() && is_digit(*p_)) ++p_;
      // At least one digit must follow the point: "1." at the end of the text is an end-of-input
      // error, and "1.x" is an invalid number.
      if (p_ == digits) return at_end() ? peek_error(eof_value) : peek_error(invalid_number);
      is_float = true;
    }
    if (!at_end() && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (!at_end() && (*p_ == '+' || *p_ == '-')) ++p_;
      if (at_end()) return here_error(eof_value);
      if (!is_digit(*p_++)) return here_error(invalid_number);
      while (!at_end() && is_digit(*p_)) ++p_;
      is_float = true;
    }
    // Pushed as floating first; the integer cases below change the kind. The reference stays valid
    // because nothing else is pushed before the method returns.
    auto i = push(Kind::floating, begin);
    Node& n = doc_.nodes[i];
    n.end = offset();
    if (!is_float) {
      if (positive) {
        n.kind = Kind::unsigned_integer;
        n.u = significand;
        return true;
      }
      if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
        n.kind = Kind::signed_integer;
        // Negates in unsigned arithmetic, so 2^63 becomes the lowest int64 value without signed
        // overflow. For 5 the subtraction gives 2^64 - 5, which converts to -5.
        n.i = static_cast<std::int64_t>(0 - significand);
        return true;
      }
      // "-0" and integers below -2^63 are floating point, as for any other reader of JSON.
    }
    n.d = to_double(begin, n.end, n);
    return true;
  }

  // Converts the number's own text span. When the value does not fit a double, from_chars leaves d
  // untouched and does not say whether it was too large or too small, so the rest works that out
  // from the digits.
  double to_double(std::uint32_t begin, std::uint32_t end, Node& n) {
    const char* first = doc_.text.data() + begin;
    const char* last = doc_.text.data() + end;
    double d = 0;
    auto r = std::from_chars(first, last, d);
    if (r.ec != std::errc::result_out_of_range) return d;
    // Too large or too small: the decimal exponent of the first significant digit decides.
    bool negative = *first == '-';
    const char* s = first + (negative ? 1 : 0);
    long long exp10 = 0, lead = 0;
    bool seen_point = false, seen_digit = false;
    long long int_digits = 0, frac_zeros = 0;
    for (; s < last && *s != 'e' && *s != 'E'; ++s) {
      if (*s == '.') {
        seen_point = true;
        continue;
      }
      // Zeros before the first significant digit do not add to the size; those after the point are
      // counted because they push the value down.
      if (!seen_digit && *s == '0') {
        if (seen_point) ++frac_zeros;
        continue;
      }
      if (!seen_digit) seen_digit = true;
      if (!seen_point) ++int_digits;
    }
    // The position of the first significant digit relative to the point: 123.4 gives 3, 0.5 gives
    // 0 and 0.0012 gives -2.
    lead = seen_digit ? (int_digits > 0 ? int_digits : -frac_zeros) : 0;
    if (s < last) {
      ++s;
      bool eneg = *s == '-';
      if (*s == '+' || *s == '-') ++s;
      // The cap keeps a very long exponent from overflowing the accumulator.
      for (; s < last; ++s) exp10 = std::min<long long>(exp10 * 10 + (*s - '0'), 1'000'000'000);
      if (eneg) exp10 = -exp10;
    }
    // For "1e400" the sum is 1 + 400, so the value is too large; for "0.001e-400" it is -2 - 400,
    // so it is too small. The sum is far from zero whenever from_chars has reported a range error,
    // so its sign is enough.
    if (seen_digit && lead + exp10 > 0) {
      n.flags |= out_of_range;
      // Keeps the first such number. Parsing goes on, because this is recorded apart from syntax
      // errors.
      if (!doc_.range_error) doc_.range_error = static_cast<std::uint32_t>(&n - doc_.nodes.data());
      return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    // A value too small for a double becomes zero with its sign kept, and is not an error.
    return negative ? -0.0 : 0.0;
  }

  bool hex4(std::uint32_t& out) {
    // Checked up front so the loop can read four bytes without testing for the end. Moving p_ to
    // the end places the error there.
    if (end_ - p_ < 4) {
      p_ = end_;
      return here_error(eof_string);
    }
    std::uint32_t n = 0;
    for (int k = 0; k < 4; ++k) {
      int v = hex_digit_value(static_cast<char>(*p_++));
      if (v < 0) return here_error(invalid_escape);
      n = (n << 4) | static_cast<std::uint32_t>(v);
    }
    out = n;
    return true;
  }

  // p_ is after the opening quote.
  bool string(std::uint32_t begin) {
    // Start of the bytes not yet copied to doc_.decoded. It matters only once an escape has been
    // met; a string without escapes is never copied and is described by its span, quotes included.
    const unsigned char* run = p_;
    bool escaped_form = false;
    std::size_t decoded_start = 0;
    for (;;) {
      // Passes over eight plain bytes at a time; the loop after it handles the remainder and stops
      // at the exact byte that needs attention.
      while (end_ - p_ >= 8 && plain_table.plain[p_[0]] && plain_table.plain[p_[1]] && plain_table.plain[p_[2]] &&
             plain_table.plain[p_[3]] && plain_table.plain[p_[4]] && plain_table.plain[p_[5]] &&
             plain_table.plain[p_[6]] && plain_table.plain[p_[7]])
        p_ += 8;
      while (p_ != end_ && plain_table.plain[*p_]) ++p_;
      if (p_ == end_) return here_error(eof_string);
      unsigned char c = *p_;
      if (c == '"') {
        // Copies the tail after the last escape. For a\nb written with an escape, "a" is appended
        // before the escape, the newline by escape() and "b" here, giving a length of 3.
        if (escaped_form) doc_.decoded.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
        ++p_;
        auto i = push(Kind::string, begin);
        Node& n = doc_.nodes[i];
        n.end = offset();
        if (escaped_form) {
          n.flags |= escaped;
          n.s.off = static_cast<std::uint32_t>(decoded_start);
          n.s.len = static_cast<std::uint32_t>(doc_.decoded.size() - decoded_start);
        }
        return true;
      }
      if (c >= 0x80) {
        const unsigned char* bad = nullptr;
        std::size_t len = utf8_sequence(p_, end_, &bad);
        if (len == 0) {
          // Moves past the offending byte so that here_error() counts it in the column.
          p_ = bad == end_ ? end_ : bad + 1;
          return bad == end_ ? here_error(eof_string) : here_error(invalid_code_point);
        }
        p_ += len;
        continue;
      }
      if (c < 0x20) {
        ++p_;
        return here_error(control_character);
      }
      // A backslash: from here the string is decoded into the side buffer.
      if (!escaped_form) {
        escaped_form = true;
        // The buffer is shared by all strings of the document, so this string's part starts at its
        // current size.
        decoded_start = doc_.decoded.size();
      }
      doc_.decoded.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
      ++p_;
      if (!escape()) return false;
      run = p_;
    }
  }

  bool escape() {
    if (at_end()) return here_error(eof_string);
    unsigned char c = *p_++;
    std::string& out = doc_.decoded;
    switch (c) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default: return here_error(invalid_escape);
    }
    std::uint32_t n = 0;
    if (!hex4(n)) return false;
    // A trailing surrogate cannot come first.
    if (n >= 0xDC00 && n <= 0xDFFF) return here_error(lone_surrogate);
    if (n < 0xD800 || n > 0xDBFF) {
      append_utf8(out, n);
      return true;
    }
    // A leading surrogate must be followed by an escaped trailing one.
    if (at_end()) return here_error(eof_string);
    if (*p_ != '\\') {
      ++p_;
      return here_error(unexpected_end_of_escape);
    }
    ++p_;
    if (at_end()) return here_error(eof_string);
    if (*p_ != 'u') {
      ++p_;
      return here_error(unexpected_end_of_escape);
    }
    ++p_;
    std::uint32_t n2 = 0;
    if (!hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return here_error(lone_surrogate);
    // Each surrogate carries ten bits. D83D and DE00 give 0x3D << 10 | 0x200 = 0xF600, and adding
    // 0x10000 gives U+1F600.
    append_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
  }

  // Called before the container's node is pushed, so one that is nested too deeply leaves no node
  // behind. On success, finish() must give the level back.
  bool enter() {
    if (--remaining_depth_ == 0) return peek_error(recursion_limit);
    return true;
  }

  // Closes a container on success and on failure alike, so even a partial tree has valid spans.
  // Setting next to the current node count makes it point past the whole subtree. The node is
  // looked up by index again because its children may have moved the array.
  void finish(std::uint32_t idx, std::uint32_t count, bool ok) {
    Node& n = doc_.nodes[idx];
    n.count = count;
    n.next = static_cast<std::uint32_t>(doc_.nodes.size());
    n.end = offset();
    if (!ok) n.flags |= incomplete;
    ++remaining_depth_;
  }

  bool array(std::uint32_t begin) {
    if (!enter()) return false;
    auto idx = push(Kind::array, begin);
    ++p_;
    std::uint32_t count = 0;
    bool ok = true;
    for (bool first = true;; first = false) {
      skip_ws();
      if (at_end()) {
        ok = peek_error(eof_list);
        break;
      }
      // Accepts both an empty list and the end after an element. A bracket right after a comma is
      // caught further down as a trailing comma.
      if (*p_ == ']') {
        ++p_;
        break;
      }
      if (!first) {
        if (*p_ != ',') {
          ok = peek_error(expected_list_comma);
          break;
        }
        ++p_;
        skip_ws();
        if (at_end()) {
          ok = peek_error(eof_value);
          break;
        }
        if (*p_ == ']') {
          ok = peek_error(trailing_comma);
          break;
        }
      }
      if (!value()) {
        ok = false;
        break;
      }
      // Counts elements that parsed completely. A nested container that failed keeps its node
      // inside this one's range but is not counted.
      ++count;
    }
    finish(idx, count, ok);
    return ok;
  }

  bool object(std::uint32_t begin) {
    if (!enter()) return false;
    auto idx = push(Kind::object, begin);
    ++p_;
    std::uint32_t count = 0;
    bool ok = true;
    for (bool first = true;; first = false) {
      skip_ws();
      if (at_end()) {
        ok = peek_error(eof_object);
        break;
      }
      if (*p_ == '}') {
        ++p_;
        break;
      }
      if (!first) {
        if (*p_ != ',') {
          ok = peek_error(expected_object_comma);
          break;
        }
        ++p_;
        skip_ws();
      }
      if (at_end()) {
        ok = peek_error(eof_value);
        break;
      }
      // A '}' can get here only after a comma, since the check above has taken the other cases.
      if (*p_ != '"') {
        ok = peek_error(*p_ == '}' ? trailing_comma : key_must_be_string);
        break;
      }
      std::uint32_t key_begin = offset();
      ++p_;
      if (!string(key_begin)) {
        ok = false;
        break;
      }
      // string() pushes exactly one node on success, so the key is the last one. Its value, if
      // there is one, starts at the next index.
      auto key_idx = static_cast<std::uint32_t>(doc_.nodes.size() - 1);
      skip_ws();
      bool member_ok = true;
      if (at_end())
        member_ok = peek_error(eof_object);
      else if (*p_ != ':')
        member_ok = peek_error(expected_colon);
      else {
        ++p_;
        skip_ws();
        member_ok = value();
      }
      if (!member_ok) {
        // No node after the key means the member failed before its value produced one, as in {"a"
        // or {"a":x. A nested container that failed has left its own node, so its key is not
        // marked.
        if (doc_.nodes.size() == key_idx + 1) doc_.nodes[idx].flags |= dangling_key;
        ok = false;
        break;
      }
      ++count;
    }
    finish(idx, count, ok);
    return ok;
  }

  DocumentData& doc_;
  const unsigned char* base_;
  const unsigned char* p_;
  const unsigned char* end_;
  // One more than the limit because enter() fails on reaching zero: max_depth nested containers
  // are accepted and the next one is refused.
  int remaining_depth_ = max_depth + 1;
};

}  // namespace

// Builds the table of line breaks on first use, so documents without errors don't pay for it, and
// call_once lets several threads ask at the same time. Lines count from 1 and columns are in
// bytes.
Position DocumentData::position_of(std::size_t index) const {
  std::call_once(lines_once_, [this] {
    const char* b = text.data();
    const char* e = b + text.size();
    for (const char* p = b; (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(e - p))));
         ++p)
      line_breaks_.push_back(static_cast<std::size_t>(p - b));
  });
  index = std::min(index, text.size());
  // Line breaks before index.
  auto it = std::lower_bound(line_breaks_.begin(), line_breaks_.end(), index);
  auto line = static_cast<std::size_t>(it - line_breaks_.begin());
  std::size_t line_start = line == 0 ? 0 : line_breaks_[line - 1] + 1;
  return Position{line + 1, index - line_start};
}

std::string error_text(const DocumentData& doc, std::string_view message, std::size_t index) {
  Position pos = doc.position_of(index);
  return fmt::format("{} at line {} column {}", message, pos.line, pos.column);
}

// Fails only when the text is too large for 32-bit offsets. Syntax and range errors are left in
// the returned document for the caller to check.
Result<std::unique_ptr<DocumentData>> parse_partial(std::string_view text) {
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return fail("JSON text too large");
  auto doc = std::make_unique<DocumentData>();
  doc->text.assign(text);
  Parser(*doc).run();
  return doc;
}

}  // namespace detail

// Empty input is valid. ASCII bytes are stepped over directly because utf8_sequence() expects a
// lead byte of 0x80 or more.
bool is_valid_utf8(std::string_view bytes) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto end = p + bytes.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const unsigned char* bad = nullptr;
    std::size_t len = detail::utf8_sequence(p, end, &bad);
    if (len == 0) return false;
    p += len;
  }
  return true;
}

// Gives 0 for values that are not numbers. Integers beyond 2^53 may be rounded to the nearest
// double.
double ValueRef::number() const {
  const auto& n = node();
  switch (n.kind) {
    case Kind::unsigned_integer: return static_cast<double>(n.u);
    case Kind::signed_integer: return static_cast<double>(n.i);
    case Kind::floating: return n.d;
    default: return 0;
  }
}

// Walks from the first element, so the cost grows with i, and i must be below the number of
// elements. Iterate over elements() instead of calling this in a loop.
ValueRef ValueRef::at(std::size_t i) const {
  auto it = elements().begin();
  for (std::size_t k = 0; k < i; ++k) ++it;
  return *it;
}

// Looks through all members without stopping at a match, so the last duplicate wins: "a" in
// {"a":1,"a":2} gives 2.
std::optional<ValueRef> ValueRef::find(std::string_view key) const {
  std::optional<ValueRef> found;
  for (const Member& m : members())
    if (m.key == key) found = m.value();
  return found;
}

// Accepts only a complete document: a failure here drops the partial tree that parse_partial
// built.
Result<Document> Document::parse(std::string_view text) {
  auto data = detail::parse_partial(text);
  if (!data) return std::unexpected(data.error());
  auto& d = **data;
  // A number too large for a double comes before any syntax error (parsing went on past it).
  if (d.range_error) return fail(detail::error_text(d, "number out of range", d.nodes[*d.range_error].end));
  if (d.error) return fail(detail::error_text(d, d.error->message, d.error->index));
  return Document(std::move(*data));
}

}  // namespace core::json
