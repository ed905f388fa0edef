#pragma once
// Strict JSON reader. The whole input is one value (whitespace around it allowed); object members
// keep their order and their duplicates; numbers keep their kind; every value knows its place in
// the text. Errors read like "expected `,` or `}` at line 3 column 7".
//
// Written by hand rather than taken from a library because the launcher's error texts, duplicate
// detection and number kinds must come out exactly (see core/json_record.hpp for typed reading).
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace core::json {

// unsigned_integer: a non-negative integer up to 2^64-1. signed_integer: a negative integer down to
// -2^63. floating: a number with a fraction or an exponent, "-0", or an integer beyond both ranges.
enum class Kind : std::uint8_t { null, boolean, unsigned_integer, signed_integer, floating, string, array, object };

// Line from 1; column = bytes read on that line (0 right after a line break), the way error texts
// count.
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  bool operator==(const Position&) const = default;
};

// Whether bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Deepest nesting of arrays and objects; one level deeper is "recursion limit exceeded".
inline constexpr int max_depth = 127;

namespace detail {

enum NodeFlag : std::uint8_t {
  escaped = 1,        // string text lives in the decoded buffer
  incomplete = 2,     // container cut short by a syntax error
  dangling_key = 4,   // object: its last key has no value (the error came after the key)
  out_of_range = 8,   // floating: beyond the range of a double
};

struct Node {
  std::uint32_t begin = 0;  // offset of the value's first byte
  std::uint32_t end = 0;    // offset after its last byte
  std::uint32_t next = 0;   // index after this node's subtree
  std::uint32_t count = 0;  // elements of an array, members of an object
  Kind kind = Kind::null;
  std::uint8_t flags = 0;
  union {
    bool b;
    std::uint64_t u;
    std::int64_t i;
    double d;
    struct {
      std::uint32_t off, len;
    } s;
  };
  Node() : u(0) {}
};

struct SyntaxError {
  const char* message;
  std::size_t index;  // the position is that of the text before this offset
};

struct DocumentData {
  std::string text;
  std::string decoded;  // strings that held escapes, decoded
  std::vector<Node> nodes;
  std::optional<SyntaxError> error;           // the nodes before it stand; containers are marked
  std::optional<std::uint32_t> range_error;   // node of the first number too large for a double

  Position position_of(std::size_t index) const;
  std::string_view string_of(const Node& n) const {
    if (n.flags & escaped) return std::string_view(decoded.data() + n.s.off, n.s.len);
    return std::string_view(text.data() + n.begin + 1, n.end - n.begin - 2);
  }

 private:
  mutable std::once_flag lines_once_;
  mutable std::vector<std::size_t> line_breaks_;
};

// Parses as far as the text allows; never fails except for input over 4 GiB.
Result<std::unique_ptr<DocumentData>> parse_partial(std::string_view text);

std::string error_text(const DocumentData& doc, std::string_view message, std::size_t index);

}  // namespace detail

class ValueRef;

struct Member {
  std::string_view key;
  ValueRef value() const;
  const detail::DocumentData* doc;
  std::uint32_t key_index;
};

// A cheap handle on one value of a Document; valid while the Document lives.
class ValueRef {
 public:
  ValueRef() = default;
  ValueRef(const detail::DocumentData* doc, std::uint32_t index) : doc_(doc), index_(index) {}

  Kind kind() const { return node().kind; }
  bool is_null() const { return kind() == Kind::null; }
  bool is_number() const {
    Kind k = kind();
    return k == Kind::unsigned_integer || k == Kind::signed_integer || k == Kind::floating;
  }

  bool boolean() const { return node().b; }
  std::uint64_t unsigned_integer() const { return node().u; }
  std::int64_t signed_integer() const { return node().i; }
  double number() const;  // any number kind as a double
  std::string_view string() const { return doc_->string_of(node()); }

  std::size_t size() const { return node().count; }  // elements or members, duplicates counted
  ValueRef at(std::size_t i) const;                  // i-th element of an array
  std::optional<ValueRef> find(std::string_view key) const;  // the last member with this key

  Position position() const { return doc_->position_of(node().begin); }   // where it begins
  Position end_position() const { return doc_->position_of(node().end); }  // where it ends
  std::size_t offset() const { return node().begin; }
  std::size_t end_offset() const { return node().end; }

  class ElementIterator {
   public:
    using value_type = ValueRef;
    using difference_type = std::ptrdiff_t;
    ElementIterator() = default;
    ElementIterator(const detail::DocumentData* d, std::uint32_t i) : doc_(d), i_(i) {}
    ValueRef operator*() const { return ValueRef(doc_, i_); }
    ElementIterator& operator++() {
      i_ = doc_->nodes[i_].next;
      return *this;
    }
    ElementIterator operator++(int) {
      auto t = *this;
      ++*this;
      return t;
    }
    bool operator==(const ElementIterator& o) const { return i_ == o.i_; }

   private:
    const detail::DocumentData* doc_ = nullptr;
    std::uint32_t i_ = 0;
  };

  class MemberIterator {
   public:
    using value_type = Member;
    using difference_type = std::ptrdiff_t;
    MemberIterator() = default;
    MemberIterator(const detail::DocumentData* d, std::uint32_t i) : doc_(d), i_(i) {}
    Member operator*() const { return Member{doc_->string_of(doc_->nodes[i_]), doc_, i_}; }
    MemberIterator& operator++() {
      i_ = doc_->nodes[i_ + 1].next;
      return *this;
    }
    MemberIterator operator++(int) {
      auto t = *this;
      ++*this;
      return t;
    }
    bool operator==(const MemberIterator& o) const { return i_ == o.i_; }

   private:
    const detail::DocumentData* doc_ = nullptr;
    std::uint32_t i_ = 0;
  };

  template <class It>
  struct Range {
    It b, e;
    It begin() const { return b; }
    It end() const { return e; }
  };

  // Elements of an array / members of an object, in text order.
  Range<ElementIterator> elements() const { return {{doc_, index_ + 1}, {doc_, complete_end()}}; }
  Range<MemberIterator> members() const { return {{doc_, index_ + 1}, {doc_, complete_end()}}; }

  const detail::DocumentData* document() const { return doc_; }
  std::uint32_t index() const { return index_; }
  const detail::Node& node() const { return doc_->nodes[index_]; }

 private:
  // A dangling key of a cut-short object is not a member.
  std::uint32_t complete_end() const {
    const auto& n = node();
    return (n.flags & detail::dangling_key) ? n.next - 1 : n.next;
  }

  const detail::DocumentData* doc_ = nullptr;
  std::uint32_t index_ = 0;
};

inline ValueRef Member::value() const { return ValueRef(doc, key_index + 1); }

static_assert(std::forward_iterator<ValueRef::ElementIterator>);
static_assert(std::forward_iterator<ValueRef::MemberIterator>);

// A parsed JSON text. Movable; ValueRefs stay valid across a move.
class Document {
 public:
  // The whole text must be one valid JSON value. Error: "{reason} at line {} column {}".
  static Result<Document> parse(std::string_view text);

  ValueRef root() const { return ValueRef(data_.get(), 0); }
  std::string_view text() const { return data_->text; }
  Position position_of(std::size_t offset) const { return data_->position_of(offset); }

  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;
  ~Document() = default;

 private:
  explicit Document(std::unique_ptr<detail::DocumentData> d) : data_(std::move(d)) {}
  std::unique_ptr<detail::DocumentData> data_;
};

}  // namespace core::json
