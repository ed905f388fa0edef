/*
 * Creates random UUIDs, reads them from text, writes them in lower case with hyphens, and hashes
 * them for use as keys. Uuid::parse strips a "urn:uuid:" prefix or braces, checks the length and
 * hands the digits to parse_digits, which relies on that length. Errors come back as a Result,
 * while a failing random source throws.
 */
#include "core/uuid.hpp"

#include <openssl/rand.h>

#include <cstring>
#include <stdexcept>

#include "core/text.hpp"

namespace core {
namespace {

std::unexpected<Error> reason(const std::string& why) { return fail("UUID parsing failed: {}", why); }

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  return ascii_iequals(s.substr(0, prefix.size()), prefix);
}

// Reads hex digits into bytes, checking group structure when hyphens are expected.
Result<Uuid> parse_digits(std::string_view s, bool hyphenated, std::size_t offset) {
  static constexpr std::size_t group_len[5] = {8, 4, 4, 4, 12};
  std::array<std::uint8_t, 16> out{};
  std::size_t nibble = 0;
  if (hyphenated) {
    std::size_t group = 0, in_group = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      char c = s[i];
      if (c == '-') {
        // The fifth hyphen is refused here, which keeps group a valid index into group_len.
        if (group >= 4 || in_group != group_len[group])
          return reason(fmt::format("invalid group length in group {}: expected {}, found {}", group + 1,
                                    group_len[group], in_group));
        ++group;
        in_group = 0;
        continue;
      }
      int v = hex_digit_value(c);
      // The reported position counts from 1 in the caller's whole text, so offset adds back the
      // prefix or brace already removed.
      if (v < 0)
        return reason(fmt::format("invalid character: found `{}` at {}", c, offset + i + 1));
      // Thirty-six characters with too few hyphens would otherwise write past the 16 bytes.
      if (nibble >= 32) return reason("invalid group count: too many digits");
      // The first digit of each pair goes into the high half: "4f" gives 0x40, then 0x4F.
      out[nibble / 2] = static_cast<std::uint8_t>(out[nibble / 2] | (v << ((nibble % 2) ? 0 : 4)));
      ++nibble;
      ++in_group;
    }
    if (group != 4) return reason(fmt::format("invalid group count: expected 5, found {}", group + 1));
    if (in_group != group_len[4])
      return reason(fmt::format("invalid group length in group 5: expected 12, found {}", in_group));
  } else {
    // There is no bound check on out here: the caller must pass exactly 32 characters.
    for (std::size_t i = 0; i < s.size(); ++i) {
      int v = hex_digit_value(s[i]);
      if (v < 0) return reason(fmt::format("invalid character: found `{}` at {}", s[i], offset + i + 1));
      out[i / 2] = static_cast<std::uint8_t>(out[i / 2] | (v << ((i % 2) ? 0 : 4)));
    }
  }
  return Uuid(out);
}

}  // namespace

Uuid Uuid::random_v4() {
  std::array<std::uint8_t, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) throw std::runtime_error("no random bytes");
  // Puts version 4 in the high half of byte 6 and the variant in the top two bits of byte 8; 0xFF
  // becomes 0x4F and 0xBF. The other 122 bits stay random.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return Uuid(b);
}

Result<Uuid> Uuid::parse(std::string_view text) {
  std::string_view s = text;
  std::size_t offset = 0;
  if (starts_with_ci(s, "urn:uuid:")) {
    s.remove_prefix(9);
    offset = 9;
    // The message counts the whole text, so 45 is the 9 characters of the prefix plus 36.
    if (s.size() != 36) return reason(fmt::format("invalid length: expected 45 characters, found {}", text.size()));
    return parse_digits(s, true, offset);
  }
  if (!s.empty() && s.front() == '{') {
    if (s.size() != 38 || s.back() != '}')
      return reason(fmt::format("invalid length: expected 38 characters in braces, found {}", text.size()));
    return parse_digits(s.substr(1, 36), true, 1);
  }
  if (s.size() == 32) return parse_digits(s, false, 0);
  if (s.size() == 36) return parse_digits(s, true, 0);
  return reason(fmt::format("invalid length: expected 32 or 36 characters, found {}", text.size()));
}

std::string Uuid::to_string() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // Hyphens before these bytes give the 8-4-4-4-12 grouping that parse reads back.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[bytes_[i] >> 4]);
    out.push_back(digits[bytes_[i] & 0x0F]);
  }
  return out;
}

bool Uuid::is_nil() const {
  for (auto b : bytes_)
    if (b != 0) return false;
  return true;
}

}  // namespace core

std::size_t std::hash<core::Uuid>::operator()(const core::Uuid& u) const noexcept {
  // Multiplying one half first keeps UUIDs with two equal halves from all giving zero, as a plain
  // XOR would. The halves are read in the machine's byte order, so the hash can differ between
  // platforms.
  std::uint64_t a = 0, b = 0;
  std::memcpy(&a, u.bytes().data(), 8);
  std::memcpy(&b, u.bytes().data() + 8, 8);
  return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ULL));
}
