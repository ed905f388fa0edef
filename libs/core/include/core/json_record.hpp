#pragma once
// Typed reading and writing on top of the strict reader: a record's JSON form is a short table.
//
//   struct FileInfo { std::string hash; std::uint64_t size = 0; };
//   template <> struct core::json::Codec<FileInfo> : core::json::RecordCodec<FileInfo> {
//     static const core::json::Record<FileInfo>& record() {
//       static const auto r = core::json::Record<FileInfo>("FileInfo")
//                                 .required("hash", &FileInfo::hash)
//                                 .required("size", &FileInfo::size);
//       return r;
//     }
//   };
//   core::Result<FileInfo> f = core::json::from_text<FileInfo>(text);
//   std::string s = core::json::to_pretty(*f);
//
// Reading follows one set of rules everywhere: keys match exactly; keys a record does not define
// are skipped; a key twice is "duplicate field `k`"; a missing required key is "missing field `k`";
// a wrong JSON type is "invalid type: null, expected a boolean"; a record may also come as an array
// of its values in key order ("invalid length N, expected struct X with K elements", N being the
// first missing element that has no default). From text every failure ends with
// " at line L column C", placed where a streaming reader stops on that fault.
//
// Two modes: text (a document read from its text: duplicates are errors, positions are given) and
// value (an already parsed value, e.g. a command argument: a repeated key keeps its later value, no
// positions).
//
// Keys of a Record, in write order:
//   .required(k, &T::m)                  missing: "missing field `k`"; written always
//   .optional(k, &T::opt [, Write::...])  missing or null: not set; written when set (Write::always
//                                         writes null, Write::never reads only). In the array form
//                                         the element must be there (null allowed).
//   .defaulted(k, &T::m, value_or_fn [, Write::...])  missing (object or end of array): the default
// Enumerations of plain names: specialize Codec<E> : EnumCodec<E> with
//   static const EnumTable<E>& table();  // {{"name", E::x}, ...}, aliases, fallback (lenient)
// A variant that carries a value ({"on_with_limiter": 60}): write Codec<X>::read with
//   read_variant(ctx, v, [&](Variant& var) { ... return var.newtype(out.limit); / var.unit(); });
// A reader of your own reports through ctx (ctx.invalid_type(v, "a string"), ctx.fail_at_value(v,
// text)) and returns false.
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/json_writer.hpp"
#include "core/uuid.hpp"

namespace core::json {

enum class Mode { text, value };

// One reading pass and its first failure.
class ReadContext {
 public:
  ReadContext(const detail::DocumentData& doc, Mode mode) : doc_(doc), mode_(mode) {}

  Mode mode() const { return mode_; }
  bool text_mode() const { return mode_ == Mode::text; }
  const detail::DocumentData& document() const { return doc_; }

  // Each failure below records the first failure only and returns false, so that a reader can
  // `return ctx.invalid_type(v, "a string");`.

  // "invalid type: {what v is}, expected {expected}"
  bool invalid_type(ValueRef v, std::string_view expected);
  // "invalid value: {what v is}, expected {expected}"
  bool invalid_value(ValueRef v, std::string_view expected);
  // A fault found in value v: placed after a scalar, before a container.
  bool fail_at_value(ValueRef v, std::string message);
  // A fault placed exactly: the position is that of the text before `index`.
  bool fail_at(std::size_t index, std::string message);
  // A fault of a record, found when the reader stood at `stop`; the enclosing container places it
  // (see settle).
  bool fail_unplaced(std::size_t stop, std::string message);
  // Reading reached the part of the text that failed to parse: that syntax error.
  bool syntax_error();

  // A container reader leaving with a failure: an unplaced failure is placed where the reader
  // stands after closing `container` (whitespace, then its closing bracket, are taken).
  void settle(ValueRef container);

  bool failed() const { return message_.has_value(); }
  // The failure's text, with " at line L column C" when read from text.
  std::string error_text() const;

  // What a value is, in error texts: "null", "boolean `true`", "integer `5`", "floating point
  // `1.5`", "string \"x\"", "sequence", "map".
  static std::string describe(ValueRef v);

 private:
  bool record(std::string message, std::size_t index, bool placed);

  const detail::DocumentData& doc_;
  Mode mode_;
  std::optional<std::string> message_;
  std::size_t index_ = 0;
  bool placed_ = false;
};

// How a type is read and written. Specialize for your types (RecordCodec / EnumCodec do the work):
//   static bool read(ReadContext&, ValueRef, T& out);
//   static void write(Writer&, const T&);
template <class T, class Enable = void>
struct Codec;

template <class T>
concept Readable = requires(ReadContext& c, ValueRef v, T& t) {
  { Codec<T>::read(c, v, t) } -> std::same_as<bool>;
};

// ---- scalars -------------------------------------------------------------------------------------

template <>
struct Codec<bool> {
  static bool read(ReadContext& ctx, ValueRef v, bool& out) {
    if (v.kind() != Kind::boolean) return ctx.invalid_type(v, "a boolean");
    out = v.boolean();
    return true;
  }
  static void write(Writer& w, bool b) { w.write_bool(b); }
};

template <>
struct Codec<std::string> {
  static bool read(ReadContext& ctx, ValueRef v, std::string& out) {
    if (v.kind() != Kind::string) return ctx.invalid_type(v, "a string");
    out.assign(v.string());
    return true;
  }
  static void write(Writer& w, const std::string& s) { w.write_string(s); }
};

namespace detail {
// Integers by their JSON kind: a wrong sign or range is an invalid value, a fraction or exponent an
// invalid type (as is any non-number).
template <class I>
bool read_integer(ReadContext& ctx, ValueRef v, I& out, std::string_view name) {
  switch (v.kind()) {
    case Kind::unsigned_integer:
      if (v.unsigned_integer() > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
        return ctx.invalid_value(v, name);
      out = static_cast<I>(v.unsigned_integer());
      return true;
    case Kind::signed_integer:
      if constexpr (std::is_unsigned_v<I>) {
        return ctx.invalid_value(v, name);
      } else {
        if (v.signed_integer() < static_cast<std::int64_t>(std::numeric_limits<I>::min()))
          return ctx.invalid_value(v, name);
        out = static_cast<I>(v.signed_integer());
        return true;
      }
    default:
      return ctx.invalid_type(v, name);
  }
}
}  // namespace detail

template <>
struct Codec<std::uint64_t> {
  static bool read(ReadContext& ctx, ValueRef v, std::uint64_t& out) { return detail::read_integer(ctx, v, out, "u64"); }
  static void write(Writer& w, std::uint64_t u) { w.write_unsigned(u); }
};
template <>
struct Codec<std::uint32_t> {
  static bool read(ReadContext& ctx, ValueRef v, std::uint32_t& out) { return detail::read_integer(ctx, v, out, "u32"); }
  static void write(Writer& w, std::uint32_t u) { w.write_unsigned(u); }
};
template <>
struct Codec<std::int64_t> {
  static bool read(ReadContext& ctx, ValueRef v, std::int64_t& out) { return detail::read_integer(ctx, v, out, "i64"); }
  static void write(Writer& w, std::int64_t i) { w.write_signed(i); }
};
template <>
struct Codec<std::int32_t> {
  static bool read(ReadContext& ctx, ValueRef v, std::int32_t& out) { return detail::read_integer(ctx, v, out, "i32"); }
  static void write(Writer& w, std::int32_t i) { w.write_signed(i); }
};

template <>
struct Codec<double> {
  static bool read(ReadContext& ctx, ValueRef v, double& out);
  static void write(Writer& w, double d) { w.write_double(d); }
};

// Written as 36 lower-case hyphenated characters; read from any standard text form.
template <>
struct Codec<Uuid> {
  static bool read(ReadContext& ctx, ValueRef v, Uuid& out);
  static void write(Writer& w, const Uuid& u) { w.write_string(u.to_string()); }
};

// ---- containers ----------------------------------------------------------------------------------

// null reads as not set; written as null when not set (records usually leave such keys out).
template <class T>
struct Codec<std::optional<T>> {
  static bool read(ReadContext& ctx, ValueRef v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    out.emplace();
    return Codec<T>::read(ctx, v, *out);
  }
  static void write(Writer& w, const std::optional<T>& o) {
    if (o)
      Codec<T>::write(w, *o);
    else
      w.write_null();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static bool read(ReadContext& ctx, ValueRef v, std::vector<T>& out) {
    if (v.kind() != Kind::array) return ctx.invalid_type(v, "a sequence");
    out.clear();
    out.reserve(v.size());
    for (ValueRef e : v.elements()) {
      out.emplace_back();
      if (!Codec<T>::read(ctx, e, out.back())) {
        ctx.settle(v);
        return false;
      }
    }
    if (v.node().flags & detail::incomplete) return ctx.syntax_error();
    return true;
  }
  static void write(Writer& w, const std::vector<T>& vec) {
    w.begin_array();
    for (const auto& e : vec) Codec<T>::write(w, e);
    w.end_array();
  }
};

namespace detail {
// Value mode: whether member i is followed by another with the same key (only the last counts).
std::vector<bool> superseded_members(ValueRef object);

// An object with free keys: a repeated key keeps its later value.
template <class Map>
bool read_map(ReadContext& ctx, ValueRef v, Map& out) {
  using V = typename Map::mapped_type;
  if (v.kind() != Kind::object) return ctx.invalid_type(v, "a map");
  out.clear();
  if constexpr (requires { out.reserve(std::size_t{}); }) out.reserve(v.size());
  std::vector<bool> skip;
  if (!ctx.text_mode()) skip = superseded_members(v);
  std::size_t i = 0;
  for (const Member& m : v.members()) {
    if (!skip.empty() && skip[i++]) continue;
    auto [it, inserted] = out.try_emplace(std::string(m.key));
    if (!inserted) it->second = V{};
    if (!Codec<V>::read(ctx, m.value(), it->second)) {
      ctx.settle(v);
      return false;
    }
  }
  if (v.node().flags & detail::incomplete) return ctx.syntax_error();
  return true;
}

template <class Map>
void write_map(Writer& w, const Map& m) {
  w.begin_object();
  for (const auto& [k, val] : m) {
    w.key(k);
    Codec<typename Map::mapped_type>::write(w, val);
  }
  w.end_object();
}
}  // namespace detail

template <class T, class H, class E, class A>
struct Codec<std::unordered_map<std::string, T, H, E, A>> {
  using Map = std::unordered_map<std::string, T, H, E, A>;
  static bool read(ReadContext& ctx, ValueRef v, Map& out) { return detail::read_map(ctx, v, out); }
  static void write(Writer& w, const Map& m) { detail::write_map(w, m); }
};

template <class T, class C, class A>
struct Codec<std::map<std::string, T, C, A>> {
  using Map = std::map<std::string, T, C, A>;
  static bool read(ReadContext& ctx, ValueRef v, Map& out) { return detail::read_map(ctx, v, out); }
  static void write(Writer& w, const Map& m) { detail::write_map(w, m); }
};

// ---- records -------------------------------------------------------------------------------------

namespace detail {
// After the last element a record takes from an array (ending at last_end): more elements fail.
bool extra_elements(ReadContext& ctx, ValueRef array, std::size_t last_end);
}  // namespace detail

// When a key is written.
enum class Write {
  always,          // every time (an unset optional as null)
  when_set,        // only when the optional holds a value
  when_not_empty,  // only when the container holds something
  never,           // read only
};

template <class T>
class Record {
 public:
  // name: as in "struct Version" and "struct Version with 11 elements".
  explicit Record(std::string name) : name_(std::move(name)), expecting_("struct " + name_) {}

  // Must be present: "missing field `key`" when it is not.
  template <class F>
  Record& required(std::string key, F T::*member, Write w = Write::always) {
    add(std::move(key), std::make_unique<MemberField<F, NoDefault>>(member, NoDefault{}), Missing::error, w);
    return *this;
  }

  // May be missing or null, both reading as not set. In the array form the element must be there
  // (null allowed), as it has no default.
  template <class F>
  Record& optional(std::string key, std::optional<F> T::*member, Write w = Write::when_set) {
    using O = std::optional<F>;
    add(std::move(key), std::make_unique<MemberField<O, NoDefault>>(member, NoDefault{}), Missing::unset, w);
    return *this;
  }

  // When missing (from an object, or at the end of the array form) takes `fallback`: a value or a
  // function that makes one, called only when needed.
  template <class F, class D>
  Record& defaulted(std::string key, F T::*member, D fallback, Write w = Write::always) {
    add(std::move(key), std::make_unique<MemberField<F, D>>(member, std::move(fallback)), Missing::fallback, w);
    return *this;
  }

  const std::string& name() const { return name_; }

  bool read(ReadContext& ctx, ValueRef v, T& out) const {
    switch (v.kind()) {
      case Kind::object: return read_object(ctx, v, out);
      case Kind::array: return read_array(ctx, v, out);
      default: return ctx.invalid_type(v, expecting_);
    }
  }

  void write(Writer& w, const T& value) const {
    w.begin_object();
    for (const auto& f : fields_) {
      if (!f.present(value)) continue;
      w.key(f.key);
      f.ops->write(w, value);
    }
    w.end_object();
  }

 private:
  enum class Missing { error, unset, fallback };
  struct NoDefault {};

  struct FieldOps {
    virtual ~FieldOps() = default;
    virtual bool read(ReadContext& ctx, ValueRef v, T& out) const = 0;
    virtual void apply_missing(T& out) const = 0;
    virtual void write(Writer& w, const T& value) const = 0;
    virtual bool is_set(const T& value) const = 0;
    virtual bool is_empty(const T& value) const = 0;
  };

  template <class F, class D>
  struct MemberField final : FieldOps {
    MemberField(F T::*m, D d) : member(m), fallback(std::move(d)) {}
    bool read(ReadContext& ctx, ValueRef v, T& out) const override { return Codec<F>::read(ctx, v, out.*member); }
    void apply_missing(T& out) const override {
      if constexpr (std::is_same_v<D, NoDefault>) {
        if constexpr (requires { (out.*member).reset(); })
          (out.*member).reset();
        else
          out.*member = F{};
      } else if constexpr (std::is_invocable_r_v<F, const D&>) {
        out.*member = fallback();
      } else {
        out.*member = fallback;
      }
    }
    void write(Writer& w, const T& value) const override { Codec<F>::write(w, value.*member); }
    bool is_set(const T& value) const override {
      if constexpr (requires { (value.*member).has_value(); })
        return (value.*member).has_value();
      else
        return true;
    }
    bool is_empty(const T& value) const override {
      if constexpr (requires { (value.*member).empty(); })
        return (value.*member).empty();
      else
        return false;
    }
    F T::*member;
    D fallback;
  };

  struct Field {
    std::string key;
    std::shared_ptr<const FieldOps> ops;
    Missing missing;
    Write write;
    bool present(const T& value) const {
      switch (write) {
        case Write::always: return true;
        case Write::when_set: return ops->is_set(value);
        case Write::when_not_empty: return !ops->is_empty(value);
        case Write::never: return false;
      }
      return true;
    }
  };

  void add(std::string key, std::unique_ptr<FieldOps> ops, Missing missing, Write w) {
    if (fields_.size() == 64) throw std::logic_error("a record has at most 64 keys");
    fields_.push_back(Field{std::move(key), std::move(ops), missing, w});
    length_expecting_ = fmt::format("struct {} with {} element{}", name_, fields_.size(), fields_.size() == 1 ? "" : "s");
  }

  int find(std::string_view key) const {
    for (std::size_t i = 0; i < fields_.size(); ++i)
      if (fields_[i].key == key) return static_cast<int>(i);
    return -1;
  }

  bool read_object(ReadContext& ctx, ValueRef v, T& out) const {
    const detail::Node& node = v.node();
    const bool text = ctx.text_mode();
    std::uint64_t seen = 0;
    std::vector<bool> skip;
    if (!text) skip = detail::superseded_members(v);
    std::size_t i = 0;
    for (const Member& m : v.members()) {
      if (!skip.empty() && skip[i++]) continue;
      int f = find(m.key);
      if (f < 0) continue;
      auto bit = std::uint64_t{1} << f;
      if (text && (seen & bit)) {
        ctx.fail_unplaced(ctx.document().nodes[m.key_index].end, fmt::format("duplicate field `{}`", m.key));
        ctx.settle(v);
        return false;
      }
      seen |= bit;
      if (!fields_[static_cast<std::size_t>(f)].ops->read(ctx, m.value(), out)) {
        ctx.settle(v);
        return false;
      }
    }
    if (node.flags & detail::dangling_key) {
      // The text broke after this key: a duplicate is still found first.
      const detail::Node& key = ctx.document().nodes[node.next - 1];
      int f = find(ctx.document().string_of(key));
      if (f >= 0 && (seen & (std::uint64_t{1} << f))) {
        ctx.fail_unplaced(key.end, fmt::format("duplicate field `{}`", ctx.document().string_of(key)));
        ctx.settle(v);
        return false;
      }
      return ctx.syntax_error();
    }
    if (node.flags & detail::incomplete) return ctx.syntax_error();
    for (std::size_t f = 0; f < fields_.size(); ++f) {
      if (seen & (std::uint64_t{1} << f)) continue;
      const Field& field = fields_[f];
      if (field.missing == Missing::error) {
        ctx.fail_unplaced(node.end - 1, fmt::format("missing field `{}`", field.key));
        ctx.settle(v);
        return false;
      }
      field.ops->apply_missing(out);
    }
    return true;
  }

  bool read_array(ReadContext& ctx, ValueRef v, T& out) const {
    const detail::Node& node = v.node();
    auto elements = v.elements();
    auto it = elements.begin();
    std::size_t last_end = node.begin + 1;
    for (std::size_t f = 0; f < fields_.size(); ++f) {
      const Field& field = fields_[f];
      if (it != elements.end()) {
        ValueRef e = *it;
        if (!field.ops->read(ctx, e, out)) {
          ctx.settle(v);
          return false;
        }
        last_end = e.end_offset();
        ++it;
        continue;
      }
      if (node.flags & detail::incomplete) return ctx.syntax_error();
      if (field.missing == Missing::fallback) {
        field.ops->apply_missing(out);
        continue;
      }
      ctx.fail_unplaced(node.end - 1, fmt::format("invalid length {}, expected {}", f, length_expecting_));
      ctx.settle(v);
      return false;
    }
    if (it == elements.end() && !(node.flags & detail::incomplete)) return true;
    return detail::extra_elements(ctx, v, last_end);
  }

  std::string name_;
  std::string expecting_;
  std::string length_expecting_;
  std::vector<Field> fields_;
};

// Base for Codec<T> of a record type; the specialization adds `static const Record<T>& record();`.
template <class T>
struct RecordCodec {
  static bool read(ReadContext& ctx, ValueRef v, T& out) { return Codec<T>::record().read(ctx, v, out); }
  static void write(Writer& w, const T& value) { Codec<T>::record().write(w, value); }
};

// ---- enumerations --------------------------------------------------------------------------------

// Formats "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

// One variant of an enumeration as the text gives it: the string "name" (unit form) or an object
// {"name": payload} with a single key.
class Variant {
 public:
  std::string_view name() const { return name_; }
  // The name is none of `expected`: "unknown variant `x`, expected one of `a`, `b`, `c`".
  bool unknown(std::span<const std::string_view> expected);
  // The variant carries nothing: the unit form, or the object form with null.
  bool unit();
  // The variant carries one value: only the object form has it.
  template <class P>
  bool newtype(P& out) {
    return payload_ready() && Codec<P>::read(*ctx_, payload_, out);
  }

 private:
  template <class F>
  friend bool read_variant(ReadContext& ctx, ValueRef v, F&& body);
  bool open(ReadContext& ctx, ValueRef v);
  bool close();
  bool payload_ready();  // the object form with its value

  ReadContext* ctx_ = nullptr;
  ValueRef whole_;
  ValueRef name_node_;
  ValueRef payload_;
  std::string_view name_;
  bool object_form_ = false;
  bool dangling_ = false;
};

// Reads an externally tagged variant; body(Variant&) picks the variant by name and reads its
// payload, returning false after recording a failure.
//   Text: anything but a string or an object is "expected value"; after the payload the object
//   must close ("expected value" otherwise).
//   Value: anything else is "invalid type: ..., expected string or map", and an object must hold
//   exactly one key ("invalid value: map, expected map with a single key").
template <class F>
bool read_variant(ReadContext& ctx, ValueRef v, F&& body) {
  Variant var;
  if (!var.open(ctx, v)) return false;
  if (!body(var)) return false;
  return var.close();
}

template <class E>
struct EnumTable {
  std::vector<std::pair<std::string_view, E>> values;        // declaration order; written by these names
  std::vector<std::pair<std::string_view, E>> aliases = {};  // further names read as a value
  std::optional<E> fallback = {};                            // lenient: any other name reads as this
};

// Base for Codec<E> of an enumeration of plain values; the specialization adds
// `static const EnumTable<E>& table();`. Strict without a fallback ("unknown variant ..."),
// lenient with one.
template <class E>
struct EnumCodec {
  static bool read(ReadContext& ctx, ValueRef v, E& out) {
    const EnumTable<E>& t = Codec<E>::table();
    return read_variant(ctx, v, [&](Variant& var) {
      const E* found = nullptr;
      for (const auto& entry : t.values)
        if (!found && entry.first == var.name()) found = &entry.second;
      for (const auto& entry : t.aliases)
        if (!found && entry.first == var.name()) found = &entry.second;
      if (!found && t.fallback) found = &*t.fallback;
      if (found) {
        out = *found;
        return var.unit();
      }
      std::vector<std::string_view> names;
      for (const auto& entry : t.values) names.push_back(entry.first);
      return var.unknown(names);
    });
  }
  static void write(Writer& w, const E& value) { w.write_string(name_of(value)); }
  static std::string_view name_of(const E& value) {
    for (const auto& [name, v] : Codec<E>::table().values)
      if (v == value) return name;
    return {};
  }
};

// ---- entry points --------------------------------------------------------------------------------

namespace detail {
Status finish_text(ReadContext& ctx, const DocumentData& doc, bool ok);
}

// The whole text is one JSON value read as T.
template <Readable T>
Result<T> from_text(std::string_view text) {
  auto doc = detail::parse_partial(text);
  if (!doc) return std::unexpected(doc.error());
  ReadContext ctx(**doc, Mode::text);
  T out{};
  bool ok = !(*doc)->nodes.empty() && Codec<T>::read(ctx, ValueRef(doc->get(), 0), out);
  if (auto st = detail::finish_text(ctx, **doc, ok); !st) return std::unexpected(st.error());
  return out;
}

// An already parsed value read as T (value mode).
template <Readable T>
Result<T> from_value(ValueRef v) {
  ReadContext ctx(*v.document(), Mode::value);
  T out{};
  if (!Codec<T>::read(ctx, v, out)) return fail(ctx.error_text());
  return out;
}

template <class T>
void write(Writer& w, const T& value) {
  Codec<T>::write(w, value);
}

template <class T>
std::string to_compact(const T& value) {
  Writer w(Style::compact);
  Codec<T>::write(w, value);
  return w.take();
}

template <class T>
std::string to_pretty(const T& value) {
  Writer w(Style::pretty);
  Codec<T>::write(w, value);
  return w.take();
}

}  // namespace core::json
