#include "core/text.hpp"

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
    i = j;
  }
  return out;
}

std::string path_to_text(const std::filesystem::path& p) { return to_valid_utf8(p.native()); }

std::string_view trim_ascii(std::string_view s) {
  constexpr std::string_view space = " \t\n\r\v\f";
  const auto first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

}  // namespace core
