// libFuzzer harness for the JSON reader, writer and record helpers. Checks, besides "no crash":
// what parses writes back to text that parses to the same text; a record read from text writes
// back to text that reads to the same record; the reader's syntax errors are one line (record
// errors may quote a variant name as it was given, line breaks included).
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/json_record.hpp"
#include "core/json_writer.hpp"

namespace json = core::json;

namespace fuzz {

enum class Theme { dark, light };
enum class Channel { beta, release };

// Holds one of three states: limited with a value, off, or on when both flags are false. value has
// a meaning only while limited is true.
struct Limit {
  bool limited = false;
  std::uint32_t value = 0;
  bool off = false;
};

struct Part {
  std::string hash;
  std::uint64_t size = 0;
};

// The fields cover text, integers, identifiers, lists, maps, enums and nested records, in
// required, optional and defaulted form, so that one input can reach many of the codecs.
struct Rec {
  std::string name;
  std::uint64_t size = 0;
  std::optional<std::int64_t> weight;
  bool on = true;
  std::optional<core::Uuid> id;
  std::vector<std::string> tags;
  std::map<std::string, Part> parts;
  std::optional<Theme> theme;
  Channel channel = Channel::release;
  Limit limit;
  std::optional<Part> part;
  std::optional<std::uint32_t> count;
};

}  // namespace fuzz

template <>
struct json::Codec<fuzz::Theme> : json::EnumCodec<fuzz::Theme> {
  static const json::EnumTable<fuzz::Theme>& table() {
    static const json::EnumTable<fuzz::Theme> t{{{"dark", fuzz::Theme::dark}, {"light", fuzz::Theme::light}}};
    return t;
  }
};

template <>
struct json::Codec<fuzz::Channel> : json::EnumCodec<fuzz::Channel> {
  static const json::EnumTable<fuzz::Channel>& table() {
    // Unlike the table for Theme, this one also passes a second list, in which "pre" is another
    // name for beta, and a single value of its own, so both shapes of the table are fuzzed.
    static const json::EnumTable<fuzz::Channel> t{
        {{"beta", fuzz::Channel::beta}, {"release", fuzz::Channel::release}}, {{"pre", fuzz::Channel::beta}},
        fuzz::Channel::release};
    return t;
  }
};

template <>
struct json::Codec<fuzz::Limit> {
  static bool read(json::ReadContext& ctx, json::ValueRef v, fuzz::Limit& out) {
    // The name picks the shape: "on_with_limiter" carries a number, as in {"on_with_limiter":5},
    // and the others carry nothing. Any name but "off" reads as on, so an unknown name is written
    // back as "on".
    return json::read_variant(ctx, v, [&](json::Variant& var) {
      if (var.name() == "on_with_limiter") {
        out.limited = true;
        return var.newtype(out.value);
      }
      out.off = var.name() == "off";
      return var.unit();
    });
  }
  static void write(json::Writer& w, const fuzz::Limit& l) {
    // Must mirror read: the two plain states are bare strings, and the limited one is an object
    // with a single member. A mismatch would break the round trip checked below.
    if (!l.limited) return w.write_string(l.off ? "off" : "on");
    w.begin_object();
    w.key("on_with_limiter");
    w.write_unsigned(l.value);
    w.end_object();
  }
};

template <>
struct json::Codec<fuzz::Part> : json::RecordCodec<fuzz::Part> {
  static const json::Record<fuzz::Part>& record() {
    static const auto r =
        json::Record<fuzz::Part>("Part").required("hash", &fuzz::Part::hash).required("size", &fuzz::Part::size);
    return r;
  }
};

template <>
struct json::Codec<fuzz::Rec> : json::RecordCodec<fuzz::Rec> {
  static const json::Record<fuzz::Rec>& record() {
    using R = fuzz::Rec;
    // Built once, on the first call, and shared afterwards. weight and parts name a write mode of
    // their own, so the rules for absent and empty fields are exercised beside the default ones.
    static const auto r = json::Record<R>("Rec")
                              .required("name", &R::name)
                              .required("size", &R::size)
                              .optional("weight", &R::weight, json::Write::always)
                              .defaulted("on", &R::on, true)
                              .optional("id", &R::id)
                              .defaulted("tags", &R::tags, std::vector<std::string>{})
                              .defaulted("parts", &R::parts, std::map<std::string, fuzz::Part>{}, json::Write::when_not_empty)
                              .optional("theme", &R::theme)
                              .defaulted("channel", &R::channel, fuzz::Channel::release)
                              .defaulted("limit", &R::limit, fuzz::Limit{})
                              .optional("part", &R::part)
                              .optional("count", &R::count);
    return r;
  }
};

namespace {

void check(bool ok) {
  // abort() is used because it also works in builds where assert is compiled out, and libFuzzer
  // reports it as a crash together with the input.
  if (!ok) std::abort();
}

void one_line(const std::string& message) {
  check(!message.empty());
  check(message.find('\n') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The bytes are viewed, not copied, and have no terminating zero, so the reader has to keep to
  // the given size.
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto doc = json::Document::parse(text);
  if (doc) {
    json::Writer compact;
    compact.write_value(doc->root());
    auto again = json::Document::parse(compact.text());
    check(again.has_value());
    json::Writer compact2;
    compact2.write_value(again->root());
    // The second text is compared with the first and not with the input, which may be spaced or
    // escaped differently: { "a" : 1 } is first written as {"a":1}, and from then on the text must
    // stay the same.
    check(compact2.text() == compact.text());

    json::Writer pretty(json::Style::pretty);
    pretty.write_value(doc->root());
    check(json::Document::parse(pretty.text()).has_value());

    (void)doc->root().end_position();
    // Reads the record from the parsed tree, while from_text further down starts from the raw
    // text, so both ways in are tried. Failing is normal here, since most valid JSON is not a Rec;
    // the error just has to say something.
    auto by_value = json::from_value<fuzz::Rec>(doc->root());
    if (!by_value) check(!by_value.error().message.empty());
  } else {
    one_line(doc.error().message);
  }

  // Runs whether or not the document parsed, so that the two readers can be checked against each
  // other.
  auto rec = json::from_text<fuzz::Rec>(text);
  if (rec) {
    // A record only reads from valid JSON (a number too large for a double may sit in a skipped
    // value, which the record never looks at).
    check(doc.has_value() || doc.error().message.starts_with("number out of range"));
    std::string once = json::to_compact(*rec);
    auto back = json::from_text<fuzz::Rec>(once);
    check(back.has_value());
    // Rec has no equality operator, so two records count as the same when they write the same
    // text.
    check(json::to_compact(*back) == once);
    check(json::from_text<fuzz::Rec>(json::to_pretty(*rec)).has_value());
  } else {
    check(!rec.error().message.empty());
  }
  return 0;
}
