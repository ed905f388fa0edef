/*
 * Turns version text into a SemVer and back, and ranks two of them. parse_semver drives one Parser
 * from left to right: each step takes its part off the front of `rest`, and the first failure ends
 * the parse with an error that quotes the whole input. Identifiers stay strings even when numeric,
 * so comparing them works on length and digits and has no upper limit.
 */
#include "update/semver.hpp"

#include <algorithm>
#include <charconv>

#include "core/text.hpp"

namespace update {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// False for an empty string, which std::all_of alone would call true.
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// The whole character that `s` starts with, for a message: a lone byte of a longer character
// would make the message itself invalid text. A broken sequence shows as U+FFFD.
std::string first_char(std::string_view s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  // The lead byte gives the length: 0xC3 opens a two-byte character, so 2. A stray continuation
  // byte (below 0xC0) counts as one.
  std::size_t len = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  std::size_t n = 1;
  while (n < len && n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
  return core::to_valid_utf8(s.substr(0, n));
}

// `rest` is the unread tail of `whole`. Both are views, so the parsed text must outlive the
// parser.
struct Parser {
  std::string_view whole;
  std::string_view rest;

  core::Result<std::uint64_t> number(std::string_view what) {
    std::size_t n = 0;
    while (n < rest.size() && is_digit(rest[n])) ++n;
    if (n == 0) return fail(fmt::format("expected the {} version number", what));
    // "0" passes, "01" does not.
    if (n > 1 && rest[0] == '0') return fail(fmt::format("the {} version number has a leading zero", what));
    std::uint64_t value = 0;
    // The range holds digits only, so the one error left is a value above 18446744073709551615.
    auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + n, value);
    if (ec != std::errc()) return fail(fmt::format("the {} version number is too large", what));
    rest.remove_prefix(n);
    return value;
  }

  core::Status dot(std::string_view after) {
    if (rest.empty() || rest[0] != '.') return fail(fmt::format("expected `.` after the {} version number", after));
    rest.remove_prefix(1);
    return {};
  }

  // Dot-separated identifiers up to `stop` (or the end).
  core::Result<std::vector<std::string>> identifiers(std::string_view what, char stop, bool numeric_rule) {
    std::vector<std::string> out;
    while (true) {
      std::size_t n = 0;
      while (n < rest.size() && is_ident_char(rest[n])) ++n;
      std::string_view id = rest.substr(0, n);
      if (id.empty()) {
        if (n < rest.size() && rest[n] != '.' && rest[n] != stop)
          return fail(fmt::format("unexpected character `{}` in the {}", first_char(rest.substr(n)), what));
        return fail(fmt::format("empty identifier in the {}", what));
      }
      // Asked for pre-releases only: `01` is refused, while `0` and `0a` pass.
      if (numeric_rule && id.size() > 1 && id[0] == '0' && all_digits(id))
        return fail(fmt::format("numeric identifier `{}` in the {} has a leading zero", id, what));
      out.emplace_back(id);
      rest.remove_prefix(n);
      // Build metadata passes '\0' as `stop`. A NUL inside the text then ends the list here and is
      // refused by parse_semver's last check for leftovers.
      if (rest.empty() || rest[0] == stop) return out;
      if (rest[0] != '.') return fail(fmt::format("unexpected character `{}` in the {}", first_char(rest), what));
      // A dot promises another identifier, so `1.0.0-a.` fails on the next round as empty.
      rest.remove_prefix(1);
    }
  }

  std::unexpected<core::Error> fail(std::string reason) const {
    return core::fail("invalid version `{}`: {}", whole, reason);
  }
};

// Numbers of any length without leading zeros compare by length first; leading zeros (allowed in
// build identifiers) are skipped for the comparison.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
    return s;
  };
  std::string_view x = strip(a), y = strip(b);
  // "10" beats "9" on length alone, with no conversion that could overflow.
  if (x.size() != y.size()) return x.size() <=> y.size();
  if (auto c = x.compare(y); c != 0) return c <=> 0;
  return a.compare(b) <=> 0;  // equal values: "01" and "1" still keep a fixed order
}

// A numeric identifier ranks below one with letters or hyphens, so 11 comes before "alpha". Two of
// the latter compare byte by byte.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) return compare_numeric(a, b);
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

// The first pair that differs decides. If none does, the longer list wins: alpha ranks below
// alpha.1.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  return a.size() <=> b.size();
}

// Build metadata takes part as the last tie-break, so 1.0.0+build.2 ranks above 1.0.0. Two
// versions come out equal only when all their parts are the same.
std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  return compare_identifiers(a.build, b.build);
}

std::string SemVer::text() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  // The first identifier gets the lead character and later ones a dot. An empty list adds nothing,
  // so 1.2.3 stays bare.
  auto join = [&](char lead, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      out += i == 0 ? lead : '.';
      out += ids[i];
    }
  };
  join('-', pre);
  join('+', build);
  return out;
}

core::Result<SemVer> parse_semver(std::string_view text) {
  Parser p{text, text};
  if (text.empty()) return p.fail("empty text");
  SemVer v;
  auto major = p.number("major");
  if (!major) return std::unexpected(major.error());
  if (auto d = p.dot("major"); !d) return std::unexpected(d.error());
  auto minor = p.number("minor");
  if (!minor) return std::unexpected(minor.error());
  if (auto d = p.dot("minor"); !d) return std::unexpected(d.error());
  auto patch = p.number("patch");
  if (!patch) return std::unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (!p.rest.empty() && p.rest[0] == '-') {
    p.rest.remove_prefix(1);
    // Stops in front of '+' and leaves it for the build step: in `1.0.0-rc.1+5` this takes `rc.1`.
    auto pre = p.identifiers("pre-release", '+', true);
    if (!pre) return std::unexpected(pre.error());
    v.pre = std::move(*pre);
  }
  if (!p.rest.empty() && p.rest[0] == '+') {
    p.rest.remove_prefix(1);
    auto build = p.identifiers("build metadata", '\0', false);
    if (!build) return std::unexpected(build.error());
    v.build = std::move(*build);
  }
  if (!p.rest.empty()) return p.fail(fmt::format("unexpected character `{}` after the version", first_char(p.rest)));
  return v;
}

}  // namespace update
