#pragma once
// The web player's preferences file ("UnityPrf" header, then key and value items), its reader and
// writer.
#include <bit>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.hpp"

namespace launch {

// A 32-bit float carried bit for bit, so a NaN's payload survives a round trip.
struct PrefFloat {
  std::uint32_t bits = 0;
  static PrefFloat of(float f) { return {std::bit_cast<std::uint32_t>(f)}; }
  float value() const { return std::bit_cast<float>(bits); }
  bool operator==(const PrefFloat&) const = default;
};

// One value: String, Int, Float or Bool (stored as the text "true" or "false").
struct PrefValue {
  std::variant<std::string, std::int32_t, PrefFloat, bool> value;

  static PrefValue string(std::string s) { return {std::move(s)}; }
  static PrefValue integer(std::int32_t i) { return {i}; }
  static PrefValue floating(PrefFloat f) { return {f}; }
  static PrefValue boolean(bool b) { return {b}; }
  const std::string* as_string() const { return std::get_if<std::string>(&value); }
  bool operator==(const PrefValue&) const = default;
};

// The form of a value in log messages: Int(3), String("text"), Float(0.5), Bool(true).
std::string debug_form(const PrefValue& v);

struct PlayerPrefs {
  std::map<std::string, PrefValue> entries;  // the order of entries carries no meaning
  std::uint32_t max_file_size = 0;           // the largest encoded size allowed, from the header
  std::uint16_t header_word_1 = 0;           // kept as read, written back unchanged
  std::uint16_t header_word_2 = 0;
  bool operator==(const PlayerPrefs&) const = default;
};

// One item at pos, which moves past it. Errors: "Unexpected end of file", "Unknown pref type",
// "Failed to read string".
core::Result<PrefValue> read_pref_item(std::string_view bytes, std::size_t& pos);
// Appends one item; a text of 128 bytes or more takes the long form.
void write_pref_item(std::string& out, const PrefValue& value);

// A file's bytes. Entries are read until a key item fails or is not a String; *end (when given)
// is where reading stopped, the size of the bytes when every entry was read. Errors: "Unexpected
// end of file", "Invalid Unity PlayerPrefs file", and a value item's error.
core::Result<PlayerPrefs> parse_player_prefs(std::string_view bytes, std::size_t* end = nullptr);
// The file's bytes. Error: "PlayerPrefs size {} exceeded max size of {}".
core::Result<std::string> encode_player_prefs(const PlayerPrefs& prefs);

// The file: "Failed to read file: {}" and the parser's errors.
core::Result<PlayerPrefs> read_player_prefs(const std::filesystem::path& path);
// Written whole (a temporary file, then a rename), or not at all: the encoder's error, or
// "Failed to write file: {}".
core::Status write_player_prefs(const PlayerPrefs& prefs, const std::filesystem::path& path);

}  // namespace launch
