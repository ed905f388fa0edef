/*
 * Converts between preference records in memory and their bytes: a 16-byte header, then
 * alternating key and value items, with numbers in little-endian order. Parsing and encoding are
 * built on the same item forms, and the two file functions wrap them with disk access. The size
 * limit in the header is checked only when encoding, so a file over its own limit still parses.
 */
#include "launch/player_prefs.hpp"

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "core/file_write.hpp"
#include "core/json.hpp"
#include "core/json_writer.hpp"

namespace launch {

namespace {

constexpr std::string_view magic = "UnityPrf";
constexpr std::size_t header_size = 16;
constexpr std::uint8_t long_string = 128, float_type = 253, int_type = 254;

const char* const end_of_file = "Unexpected end of file";

// Callers check that four bytes remain. The casts through unsigned char stop a byte such as 0xFF
// from being sign-extended over the higher bytes.
std::uint32_t u32_at(std::string_view b, std::size_t pos) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[pos])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[pos + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[pos + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[pos + 3])) << 24;
}

std::uint16_t u16_at(std::string_view b, std::size_t pos) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[pos]) | static_cast<unsigned char>(b[pos + 1]) << 8);
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void put_u16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

// A text of 127 bytes gets the single length byte 7f; one of 128 gets 80 80 00 00 00, the marker
// and then a four-byte length.
void put_string(std::string& out, std::string_view s) {
  if (s.size() < long_string) {
    out += static_cast<char>(s.size());
  } else {
    out += static_cast<char>(long_string);
    put_u32(out, static_cast<std::uint32_t>(s.size()));
  }
  out.append(s);
}

std::string float_text(float f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  std::string t = fmt::format("{}", f);
  // A whole number formats without a point, so 2 becomes 2.0; a form with an exponent is left as
  // it is.
  if (t.find_first_of(".e") == std::string::npos) t += ".0";
  return t;
}

}  // namespace

std::string debug_form(const PrefValue& v) {
  struct Visitor {
    std::string operator()(const std::string& s) const {
      std::string quoted;
      core::json::append_quoted(quoted, s);
      return "String(" + quoted + ")";
    }
    std::string operator()(std::int32_t i) const { return fmt::format("Int({})", i); }
    std::string operator()(PrefFloat f) const { return "Float(" + float_text(f.value()) + ")"; }
    std::string operator()(bool b) const { return b ? "Bool(true)" : "Bool(false)"; }
  };
  return std::visit(Visitor{}, v.value);
}

// A failure can leave pos past the type or length bytes, so a caller that needs the item's start
// must save it first.
core::Result<PrefValue> read_pref_item(std::string_view bytes, std::size_t& pos) {
  if (pos >= bytes.size()) return core::fail(end_of_file);
  const auto type = static_cast<std::uint8_t>(bytes[pos]);
  ++pos;
  const std::size_t left = bytes.size() - pos;
  if (type == float_type || type == int_type) {
    if (left < 4) return core::fail(end_of_file);
    const std::uint32_t raw = u32_at(bytes, pos);
    pos += 4;
    if (type == float_type) return PrefValue::floating({raw});
    return PrefValue::integer(static_cast<std::int32_t>(raw));
  }
  if (type > long_string) return core::fail("Unknown pref type");
  std::size_t length = type;
  std::size_t room = left;
  if (type == long_string) {
    if (left < 4) return core::fail(end_of_file);
    length = u32_at(bytes, pos);
    pos += 4;
    room -= 4;
  }
  // Comparing with the bytes left, instead of adding length to pos, can't wrap around: a length of
  // 0xFFFFFFFF with one byte left fails here.
  if (room < length) return core::fail(end_of_file);
  const auto text = bytes.substr(pos, length);
  pos += length;
  if (!core::json::is_valid_utf8(text)) return core::fail("Failed to read string");
  // Bools have no type byte of their own; this exact lowercase text is their only sign, so "True"
  // stays a String.
  if (text == "false") return PrefValue::boolean(false);
  if (text == "true") return PrefValue::boolean(true);
  return PrefValue::string(std::string(text));
}

void write_pref_item(std::string& out, const PrefValue& value) {
  struct Visitor {
    std::string& out;
    void operator()(const std::string& s) const { put_string(out, s); }
    void operator()(std::int32_t i) const {
      out += static_cast<char>(int_type);
      put_u32(out, static_cast<std::uint32_t>(i));
    }
    void operator()(PrefFloat f) const {
      out += static_cast<char>(float_type);
      put_u32(out, f.bits);
    }
    void operator()(bool b) const { put_string(out, b ? "true" : "false"); }
  };
  std::visit(Visitor{out}, value.value);
}

core::Result<PlayerPrefs> parse_player_prefs(std::string_view bytes, std::size_t* end) {
  // From 8 to 15 bytes, a wrong magic is reported ahead of the short header.
  if (bytes.size() < magic.size()) return core::fail(end_of_file);
  if (bytes.substr(0, magic.size()) != magic) return core::fail("Invalid Unity PlayerPrefs file");
  if (bytes.size() < header_size) return core::fail(end_of_file);
  PlayerPrefs prefs;
  prefs.header_word_1 = u16_at(bytes, 8);
  prefs.header_word_2 = u16_at(bytes, 10);
  prefs.max_file_size = u32_at(bytes, 12);
  std::size_t pos = header_size;
  for (;;) {
    // A key that can't be read, or isn't a String, is where the data ends.
    const std::size_t key_start = pos;
    // The normal end of the data also shows up as a failed read here, with key_start equal to the
    // size of the bytes.
    auto key = read_pref_item(bytes, pos);
    if (!key || !key->as_string()) {
      if (end) *end = key_start;
      break;
    }
    auto value = read_pref_item(bytes, pos);
    // Unlike a bad key, a bad value after a good key fails the whole parse, and *end is left
    // untouched.
    if (!value) return std::unexpected(value.error());
    prefs.entries.insert_or_assign(std::move(*std::get_if<std::string>(&key->value)), std::move(*value));
  }
  return prefs;
}

core::Result<std::string> encode_player_prefs(const PlayerPrefs& prefs) {
  std::string out(magic);
  put_u16(out, prefs.header_word_1);
  put_u16(out, prefs.header_word_2);
  put_u32(out, prefs.max_file_size);
  for (const auto& [key, value] : prefs.entries) {
    put_string(out, key);
    write_pref_item(out, value);
  }
  // The header's 16 bytes count towards the limit, and a result exactly at the limit passes.
  if (out.size() > prefs.max_file_size)
    return core::fail("PlayerPrefs size {} exceeded max size of {}", out.size(), prefs.max_file_size);
  return out;
}

core::Result<PlayerPrefs> read_player_prefs(const std::filesystem::path& path) {
  auto bytes = core::read_file(path);
  if (!bytes) return core::fail("Failed to read file: {}", bytes.error().message);
  // The stopping point is dropped here; a caller that must notice unread bytes has to call
  // parse_player_prefs with end.
  return parse_player_prefs(*bytes);
}

core::Status write_player_prefs(const PlayerPrefs& prefs, const std::filesystem::path& path) {
  auto bytes = encode_player_prefs(prefs);
  // Encoding comes first, so a record over its limit fails before the file at path is touched.
  if (!bytes) return std::unexpected(bytes.error());
  if (auto written = core::write_file_atomic(path, *bytes); !written)
    return core::fail("Failed to write file: {}", written.error().message);
  return {};
}

}  // namespace launch
