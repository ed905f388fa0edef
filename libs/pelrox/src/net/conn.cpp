/*
 * Checks text lines while they are still raw bytes. scan_line looks for the first CRLF in the
 * pending bytes, applies the length bound and has is_utf8 judge what stands before it. Neither
 * function keeps state or consumes input, so each scan starts again at the front of the bytes it
 * is given.
 */
#include "pelrox/conn.hpp"

namespace pelrox {

bool is_utf8(std::span<const std::uint8_t> s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
    else return false;
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts with cp = 3 and gives 3 * 64 + 0x29 =
      // 0xE9.
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

LineScan scan_line(std::span<const std::uint8_t> pending, std::size_t max_length) {
  for (std::size_t i = 0; i + 1 < pending.size(); ++i) {
    if (pending[i] == 0x0D && pending[i + 1] == 0x0A) {
      // A complete line is bounded too, since its CRLF can arrive together with the excess.
      if (i > max_length) return {LineScan::State::too_long, i};
      if (!is_utf8(pending.first(i))) return {LineScan::State::invalid_utf8, i};
      return {LineScan::State::line, i};
    }
  }
  // No terminator yet: more than max_length bytes (plus a possible trailing CR) cannot fit.
  if (max_length != unbounded_line && pending.size() > max_length + 1) return {LineScan::State::too_long, 0};
  return {LineScan::State::need_more, 0};
}

}  // namespace pelrox
