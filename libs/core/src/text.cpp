/*
 * Stateless helpers for UTF-8 repair, white space, ASCII case, percent decoding and quoting. They
 * work on raw bytes, and malformed input doesn't make them fail: it is replaced, copied through or
 * read as it stands. Case handling covers ASCII only.
 */
#include "core/text.hpp"

#include <algorithm>

namespace core {

std::string to_valid_utf8(std::string_view s) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t need = 0;
    // These bounds apply to the second byte only. They shut out overlong forms after E0 and F0,
    // surrogates after ED, and values above U+10FFFF after F4.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c == 0xE0) { need = 2; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) need = 2;
    else if (c == 0xED) { need = 2; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) need = 2;
    else if (c == 0xF0) { need = 3; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) need = 3;
    else if (c == 0xF4) { need = 3; hi = 0x8F; }
    else {
      out.append(replacement);
      ++i;
      continue;
    }
    // Accept the longest valid prefix; an incomplete sequence becomes one replacement character.
    std::size_t j = i + 1;
    std::size_t got = 0;
    while (got < need && j < s.size()) {
      unsigned char cc = byte(j);
      unsigned char l = got == 0 ? lo : 0x80, h = got == 0 ? hi : 0xBF;
      if (cc < l || cc > h) break;
      ++j;
      ++got;
    }
    if (got == need) out.append(s.substr(i, j - i));
    else out.append(replacement);
    // Continues at the byte that broke the sequence, so it isn't lost: E2 82 41 becomes one
    // replacement character and then `A`.
    i = j;
  }
  return out;
}

std::string path_to_text(const std::filesystem::path& p) { return to_valid_utf8(p.native()); }

std::string_view trim_ascii(std::string_view s) {
  constexpr std::string_view space = " \t\n\r\v\f";
  const auto first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  // A first non-space character was found, so the second search can't come back empty.
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// True for empty text as well.
bool is_ascii_space_only(std::string_view s) { return std::all_of(s.begin(), s.end(), is_ascii_space); }

namespace {

// Decodes one UTF-8 character at i (advancing i); a malformed byte reads as itself.
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i++]);
  // The lead byte tells how many bytes should follow; a stray continuation byte gets 0. C2 A0
  // gives 2 << 6 | 0x20, which is 0xA0. A sequence cut short returns the bits gathered so far.
  int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  char32_t c = extra == 3 ? b & 0x07 : extra == 2 ? b & 0x0F : extra == 1 ? b & 0x1F : b;
  for (; extra > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; --extra)
    c = c << 6 | (static_cast<unsigned char>(s[i++]) & 0x3F);
  return c;
}

}  // namespace

bool is_white_space_only(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();)
    if (!is_white_space(next_char(utf8, i))) return false;
  return true;
}

std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie within the text, so a trailing `%4` is copied unchanged, as is `%zz`.
    // `%41` gives 4 * 16 + 1 = 65, an `A`. Output isn't decoded again: `%2541` becomes `%41`. The
    // result may hold any byte, including zero.
    const int hi = text[i] == '%' && i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
    const int lo = hi >= 0 ? hex_digit_value(text[i + 2]) : -1;
    if (lo >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string debug_quoted(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xF];
          out += '}';
        } else {
          // Bytes from 0x80 up also pass unchanged, so UTF-8 text stays readable.
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace core
