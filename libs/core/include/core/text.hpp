#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace core {

// UTF-8 text of a path; bytes that are not valid UTF-8 become U+FFFD, one per maximal bad sequence.
std::string path_to_text(const std::filesystem::path& p);

// The same repair for any byte string.
std::string to_valid_utf8(std::string_view bytes);

// Without ASCII white space (blank, tab, line breaks, vertical tab, form feed) at either end.
std::string_view trim_ascii(std::string_view s);

// ---- characters ----

// ASCII white space, as C's isspace in the "C" locale: blank, tab, line feed, vertical tab, form
// feed, carriage return.
constexpr bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A blank or a tab (C's isblank): the white space that stays inside a line.
constexpr bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

// Unicode's White_Space property: ASCII's white space and also U+0085, the no-break spaces, the
// typographic spaces and the line and paragraph separators.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Whether the text is empty or holds ASCII white space only.
bool is_ascii_space_only(std::string_view s);

// Whether the UTF-8 text is empty or holds White_Space characters only: a value of no-break spaces
// is as blank as one of blanks. A byte that does not begin a sequence reads as the character of its
// own number, so a lone 0x85 or 0xA0 counts as white space.
bool is_white_space_only(std::string_view utf8);

// The ASCII letters lower-cased; every other byte, UTF-8 included, stays as it is.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lowered(std::string_view s);

// Equal but for the case of ASCII letters (header names, schemes, file names on Windows).
bool ascii_iequals(std::string_view a, std::string_view b);

// The value of a hexadecimal digit of either case; -1 for any other character.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---- escapes ----

// Each "%XX" (two hexadecimal digits) becomes its byte; a "%" without two digits stays as it is.
// The bytes come back as they are: they need not be valid UTF-8.
std::string percent_decode(std::string_view text);

// The text between double quotes as debug lines and error texts show it: quotes and backslashes
// escaped, \n \r \t \0, any other control character and DEL as \u{hex}, the rest as it is
// ("a\"b\u{1f}").
std::string debug_quoted(std::string_view text);

}  // namespace core
