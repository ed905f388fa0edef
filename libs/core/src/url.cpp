/*
 * Turns the text of an absolute URL into a Url and writes a Url back out as text. parse_url
 * consumes its input from the left: scheme, authority, path, query, fragment. The scheme decides
 * much of what follows, such as whether a backslash counts as a slash and how the host is read.
 * The authority's host goes through parse_host, which picks the IPv6, IPv4, domain or opaque form
 * and returns normalized text, so different spellings of one address come out alike. Failures
 * travel up as a short message in std::unexpected. The helpers keep no state between calls except
 * one shared IDNA converter.
 */
#include "core/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "core/text.hpp"

namespace core {
namespace {

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return hex_digit_value(c) >= 0; }

// Names which characters encode_into must escape. Control characters, DEL and non-ASCII bytes are
// escaped under every set; the sets differ only in the printable characters they add.
enum class EncodeSet { c0, fragment, query, special_query, path };

// The percent sign is in no set, so an escape already in the input passes through unchanged: "%20"
// stays "%20" and does not become "%2520".
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  if (set == EncodeSet::c0) return false;
  if (set == EncodeSet::fragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  if (set == EncodeSet::query) return query;
  if (set == EncodeSet::special_query) return query || c == '\'';
  // The path set adds '?' to the query characters, among others, because a raw one would end the
  // path when the text is parsed again.
  return query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}

void encode_into(std::string& out, std::string_view in, EncodeSet set) {
  static constexpr char digits[] = "0123456789ABCDEF";
  // Works byte by byte, so a UTF-8 character becomes one escape per byte: "é" (C3 A9) is written
  // "%C3%A9".
  for (char ch : in) {
    auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += ch;
    }
  }
}

// ---- IPv6 ----

using Ipv6 = std::array<std::uint16_t, 8>;

// Reads the text between the brackets into eight 16-bit pieces. Pieces are stored from the left as
// they come; when "::" was seen, the ones after it are moved to the right end at the close. An
// address without "::" must supply all eight pieces.
std::expected<Ipv6, std::string> parse_ipv6(std::string_view in) {
  Ipv6 address{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  // Gives -1 past the end, so the code below can look one character ahead without a bounds check.
  // The cast to unsigned char keeps a byte above 0x7F from being mistaken for that -1.
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  const std::string bad = "invalid IPv6 address";
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::unexpected(bad);
    p += 2;
    // "::" takes up one piece itself, so it stands for at least one zero piece. compress holds the
    // index just after it, where the pieces to be moved begin.
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::unexpected(bad);
    if (at(p) == ':') {
      // A second "::" is refused, since the zeros could then be shared out between the two in more
      // than one way.
      if (compress) return std::unexpected(bad);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && is_hex(static_cast<char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    // A dot shows that the digits just read as hex were the start of a dotted IPv4 tail. The
    // position goes back by their length so that they are read again as decimal.
    if (at(p) == '.') {
      if (length == 0) return std::unexpected(bad);
      p -= static_cast<std::size_t>(length);
      // The tail fills two pieces, so it can start at index 6 at the latest; a later start would
      // write past the array.
      if (piece > 6) return std::unexpected(bad);
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return std::unexpected(bad);
        }
        if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return std::unexpected(bad);
        while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
          int number = at(p) - '0';
          // The first digit replaces the -1 marker. A further digit after a leading zero is
          // refused, so "0" is accepted but "01" is not.
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return std::unexpected(bad);
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::unexpected(bad);
          ++p;
        }
        // Two decimal numbers share one piece, the first in the high byte: for "192.168" the piece
        // becomes 192, then 192 * 256 + 168 = 0xC0A8. That is why piece advances only after the
        // second and fourth numbers.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::unexpected(bad);
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon must be followed by something, so "1:2:3:4:5:6:7:" fails here.
      if (at(p) == -1) return std::unexpected(bad);
    } else if (at(p) != -1) {
      return std::unexpected(bad);
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces after "::" to the end, last one first. For "1::2" the pieces are 1, 0, 2
    // with piece 3 and compress 2, so one swap exchanges index 7 with index 2 and leaves 1, six
    // zeros, 2. The swaps bring the zeros into the gap.
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::unexpected(bad);
  }
  return address;
}

// Writes lower-case hex without leading zeros and shortens the longest run of zero pieces to "::".
std::string serialize_ipv6(const Ipv6& a) {
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    // The strict comparison keeps the first of two equally long runs, so that an address has one
    // written form.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  // A single zero piece is written as "0"; only a run of two or more is shortened.
  if (best_len < 2) best = -1;
  std::string out;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (best == i) {
      // A piece before the run has already written its own colon, so one more completes the "::".
      // At index 0 nothing came before, and both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", a[i]);
    out += buf;
    if (i != 7) out += ':';
  }
  return out;
}

// ---- IPv4 ----

std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  // Reads one part as hex after "0x", as octal after a leading "0", otherwise as decimal. A digit
  // that does not suit the radix gives no value, so "08" fails.
  if (in.empty()) return std::nullopt;
  int radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  // Only a bare "0x" can be empty here, and it counts as zero. A lone "0" is too short for either
  // prefix and is read as decimal.
  if (in.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : in) {
    int d;
    if (radix == 16 && is_hex(c)) d = hex_digit_value(c);
    else if (radix == 10 && is_digit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
    v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (v > 0xFFFFFFFFFFull) v = 0xFFFFFFFFFFull;  // saturate: any such value fails below
  }
  return v;
}

// Empty parts are kept and the result has at least one element, so callers may use back() without
// a check: "a." gives "a" and "", and an empty input gives one empty part.
std::vector<std::string_view> split_dots(std::string_view in) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = in.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(in.substr(start));
      return parts;
    }
    parts.push_back(in.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether a host must be an IPv4 address, looking only at its last part after dropping one
// trailing dot. If it says yes, parse_host does not fall back to a domain when parse_ipv4 then
// fails.
bool ends_in_number(std::string_view in) {
  auto parts = split_dots(in);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  // Digits alone are enough, even where they are no valid number: "example.09" is sent to
  // parse_ipv4 and refused there, although "09" is bad octal.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view in) {
  auto parts = split_dots(in);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  const std::string bad = "invalid IPv4 address";
  // This limit also keeps the shift counts below from going negative.
  if (parts.size() > 4) return std::unexpected(bad);
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::unexpected(bad);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::unexpected(bad);
  // With n parts the last may use 5 - n bytes: below 2^32 when it stands alone, below 256 when it
  // is the fourth.
  if (numbers.back() >= (1ull << (8 * (5 - numbers.size())))) return std::unexpected(bad);
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", unsigned(ipv4 >> 24) & 255, unsigned(ipv4 >> 16) & 255,
                unsigned(ipv4 >> 8) & 255, unsigned(ipv4) & 255);
  return std::string(buf);
}

// ---- hosts ----

bool forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
// Applied to a domain after percent-decoding, so a '%' still present is not the start of an escape
// and is refused, as are the remaining control characters.
bool forbidden_domain_code_point(unsigned char c) {
  return forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The IDNA library checks more than a URL host needs: label and name lengths are not limited, and
// hyphens may stand anywhere.
constexpr std::uint32_t ignored_idna_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                              UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                              UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Gives nullptr if the library could not be opened. That result is kept as well, since the
// initializer runs once; run_idna then fails on each call. The nontransitional options keep
// characters such as "ß" distinct, where the transitional ones would turn it into "ss".
const UIDNA* idna() {
  // Created once and never changed, so every thread may share it.
  static const UIDNA* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                      UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                  &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return instance;
}

using IdnaCall = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*, UErrorCode*);

// One conversion of the IDNA library; with `check`, any error that counts fails it.
std::optional<std::string> run_idna(IdnaCall call, std::string_view in, bool check) {
  const UIDNA* converter = idna();
  // The limit keeps both the input length and the first buffer size, twice the input plus 16,
  // within the int32_t that the library takes.
  if (!converter || in.size() > std::numeric_limits<int32_t>::max() / 8) return std::nullopt;
  std::string out(in.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = call(converter, in.data(), static_cast<int32_t>(in.size()), out.data(),
                          static_cast<int32_t>(out.size()), &info, &status);
    // On overflow the library returns the length it needs, so the second attempt has a buffer of
    // that size. This test must come before U_FAILURE, which counts an overflow as a failure too.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    // Faults in the name itself are reported in info.errors while status still shows success, so
    // both have to be looked at.
    if (U_FAILURE(status) || (check && (info.errors & ~ignored_idna_errors) != 0)) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && ascii_iequals(label.substr(0, 4), "xn--");
}

std::expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
  // An ASCII domain is only lower-cased, even where a label is not valid punycode ("xn--"): the
  // IDNA conversion may not refuse a host that is already ASCII.
  if (is_ascii(domain)) return ascii_lowered(domain);
  const std::string bad = "invalid international domain name";
  auto ascii = run_idna(uidna_nameToASCII_UTF8, domain, true);
  if (!ascii || !is_ascii(*ascii)) return std::unexpected(bad);
  // Hyphen faults are ignored above, and the library reports a label that decodes to another
  // "xn--" label only as one of them: that label is still refused.
  for (auto label : split_dots(*ascii)) {
    if (!starts_with_ace_prefix(label)) continue;
    // Runs without the check because only the decoded text matters here: what is asked is whether
    // it starts with "xn--" again.
    auto decoded = run_idna(uidna_labelToUnicodeUTF8, label, false);
    if (!decoded || starts_with_ace_prefix(*decoded)) return std::unexpected(bad);
  }
  return ascii_lowered(*ascii);
}

struct Host {
  Url::HostKind kind;
  std::string text;
};

std::expected<Host, std::string> parse_host(std::string_view in, bool not_special) {
  if (!in.empty() && in.front() == '[') {
    // This also refuses a lone "[", whose last character is the bracket itself, so the size() - 2
    // below cannot wrap around.
    if (in.back() != ']') return std::unexpected(std::string("invalid IPv6 address"));
    auto v6 = parse_ipv6(in.substr(1, in.size() - 2));
    if (!v6) return std::unexpected(v6.error());
    return Host{Url::HostKind::ipv6, "[" + serialize_ipv6(*v6) + "]"};
  }
  // Hosts of other schemes are not decoded, lower-cased or read as IPv4. They are only checked and
  // escaped, and may be empty.
  if (not_special) {
    for (char c : in)
      if (forbidden_host_code_point(static_cast<unsigned char>(c)))
        return std::unexpected(std::string("invalid domain character"));
    std::string out;
    encode_into(out, in, EncodeSet::c0);
    return Host{out.empty() ? Url::HostKind::empty : Url::HostKind::opaque, out};
  }
  // Decoding comes before the checks, so an escaped character is judged like a plain one: "a%2Fb"
  // turns into "a/b" and is refused for its slash.
  auto domain = percent_decode(in);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::unexpected(ascii.error());
  // A name that was not empty can become so in the conversion, which drops some characters, such
  // as the soft hyphen.
  if (ascii->empty()) return std::unexpected(std::string("empty host"));
  for (char c : *ascii)
    if (forbidden_domain_code_point(static_cast<unsigned char>(c)))
      return std::unexpected(std::string("invalid domain character"));
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::unexpected(v4.error());
    return Host{Url::HostKind::ipv4, *v4};
  }
  return Host{Url::HostKind::domain, *ascii};
}

// "C:" or "C|": in a file URL's first path segment it names a drive.
bool drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }
// The form with ':' is the one parse_url stores, since it rewrites "C|" to "C:" on a first
// segment.
bool normalized_drive_letter(std::string_view s) { return drive_letter(s) && s[1] == ':'; }

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Path segments are not decoded before this test, so the escaped spellings of a dot have to be
// recognised here. With two characters only ".." can match, which spares the lower-casing.
bool double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  const std::string l = ascii_lowered(s);
  return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

}  // namespace

// "file" is a special scheme but has no default port, and like an unknown scheme it gives nullopt.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::special() const { return is_special_scheme(scheme); }

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (host_kind != HostKind::none) {
    out += "//" + host;
    if (port) out += ":" + std::to_string(*port);
  } else if (path.starts_with("//")) {
    out += "/.";  // or the path's first segment would read as a host
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::expected<Url, std::string> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go, and so does every tab and newline.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  input.reserve(raw.size());
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') input += c;

  Url url;
  std::string_view in = input;
  if (in.empty() || !is_alpha(in[0])) return std::unexpected(std::string("relative URL without a base"));
  std::size_t i = 0;
  while (i < in.size() && (std::isalnum(static_cast<unsigned char>(in[i])) || in[i] == '+' || in[i] == '-' || in[i] == '.')) ++i;
  // The scan stops at the first character that cannot be in a scheme, and that must be the colon.
  // "a/b:c" stops at the slash and is refused.
  if (i == in.size() || in[i] != ':') return std::unexpected(std::string("relative URL without a base"));
  // Lower-cased before special() is asked, because the scheme comparisons are case-sensitive.
  for (std::size_t k = 0; k < i; ++k) url.scheme += ascii_lower(in[k]);
  in.remove_prefix(i + 1);
  const bool special = url.special();
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

  const bool file = url.scheme == "file";
  bool has_authority = false;
  if (file) {
    // file: optional "//host", without credentials or port; a missing host is the empty host.
    url.host_kind = Url::HostKind::empty;
    if (in.size() >= 2 && is_slash(in[0]) && is_slash(in[1])) {
      in.remove_prefix(2);
      // The end of the host is only measured here and removed later, so that a drive letter can
      // stay in place and become the first path segment.
      std::size_t end = 0;
      while (end < in.size() && !is_slash(in[end]) && in[end] != '?' && in[end] != '#') ++end;
      std::string_view host_text = in.substr(0, end);
      // "file://C|/x" names a drive, not a host: the drive letter starts the path.
      if (!drive_letter(host_text)) {
        in.remove_prefix(end);
        if (!host_text.empty()) {
          auto host = parse_host(host_text, false);
          if (!host) return std::unexpected(host.error());
          // Compared once parsed, so "LOCALHOST" and "localhos%74" are the local host too.
          if (host->text != "localhost") {
            url.host_kind = host->kind;
            url.host = host->text;
          }
        }
      }
    }
  } else if (special) {
    while (!in.empty() && is_slash(in.front())) in.remove_prefix(1);
    has_authority = true;
  } else if (in.size() >= 2 && in[0] == '/' && in[1] == '/') {
    in.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    std::size_t end = 0;
    while (end < in.size() && !is_slash(in[end]) && in[end] != '?' && in[end] != '#') ++end;
    std::string_view authority = in.substr(0, end);
    in.remove_prefix(end);
    // The last '@' ends the credentials, so in "a@b@host" the host is "host".
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
      authority.remove_prefix(at + 1);  // credentials are parsed over and never used
      if (authority.empty()) return std::unexpected(std::string("invalid credentials"));
    }
    std::string_view host_text = authority, port_text;
    bool has_port = false;
    bool inside = false;
    // Finds the colon before the port while passing over those inside brackets: "[::1]:80" splits
    // into "[::1]" and "80".
    for (std::size_t k = 0; k < authority.size(); ++k) {
      if (authority[k] == '[') inside = true;
      else if (authority[k] == ']') inside = false;
      else if (authority[k] == ':' && !inside) {
        host_text = authority.substr(0, k);
        port_text = authority.substr(k + 1);
        has_port = true;
        break;
      }
    }
    if (special && host_text.empty()) return std::unexpected(std::string("empty host"));
    if (has_port && host_text.empty()) return std::unexpected(std::string("empty host"));
    auto host = parse_host(host_text, !special);
    if (!host) return std::unexpected(host.error());
    url.host_kind = host->kind;
    url.host = host->text;
    // A colon with nothing after it is accepted and leaves the port unset.
    if (has_port && !port_text.empty()) {
      std::uint32_t port = 0;
      for (char c : port_text) {
        if (!is_digit(c)) return std::unexpected(std::string("invalid port number"));
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after every digit, so a long run of digits is refused before the number could
        // overflow.
        if (port > 65535) return std::unexpected(std::string("invalid port number"));
      }
      if (default_port(url.scheme) != std::optional<std::uint16_t>(static_cast<std::uint16_t>(port)))
        url.port = static_cast<std::uint16_t>(port);
    }
  }

  // Path, query and fragment.
  std::size_t path_end = 0;
  while (path_end < in.size() && in[path_end] != '?' && in[path_end] != '#') ++path_end;
  std::string_view path = in.substr(0, path_end);
  in.remove_prefix(path_end);

  if (!special && !has_authority && (path.empty() || path.front() != '/')) {
    // An opaque path ("mailto:x"): encoded as it stands, but for a space just before the query or
    // fragment, written "%20": without them it would be a trailing space, which a parse drops.
    encode_into(url.path, path, EncodeSet::c0);
    if (!in.empty() && url.path.ends_with(' ')) {
      url.path.pop_back();
      url.path += "%20";
    }
  } else if (!path.empty() || special) {
    std::vector<std::string> segments;
    // The first slash only opens the path and would otherwise give an empty first segment. It may
    // be absent, as in "file:x", and the result still starts with '/'.
    if (!path.empty() && is_slash(path.front())) path.remove_prefix(1);
    bool done = false;
    while (!done) {
      std::size_t k = 0;
      while (k < path.size() && !is_slash(path[k])) ++k;
      std::string_view segment = path.substr(0, k);
      bool last = k == path.size();
      if (!last) path.remove_prefix(k + 1);
      done = last;
      if (double_dot(segment)) {
        // ".." never climbs above a file URL's drive.
        bool drive_only = file && segments.size() == 1 && normalized_drive_letter(segments[0]);
        // With nothing left to remove, ".." is ignored: "/../a" becomes "/a".
        if (!segments.empty() && !drive_only) segments.pop_back();
        // A dot segment at the end leaves an empty one in its place, which keeps the closing
        // slash: "/a/b/.." becomes "/a/".
        if (last) segments.emplace_back();
      } else if (single_dot(segment)) {
        if (last) segments.emplace_back();
      } else {
        std::string encoded;
        encode_into(encoded, segment, EncodeSet::path);
        // The path set does not escape '|', so "C|" is still two characters after encoding and can
        // be recognised.
        if (file && segments.empty() && drive_letter(encoded)) encoded[1] = ':';
        segments.push_back(std::move(encoded));
      }
    }
    for (auto& s : segments) url.path += "/" + s;
    if (url.path.empty() && special) url.path = "/";
  }
  if (!in.empty() && in.front() == '?') {
    in.remove_prefix(1);
    // A '#' ends the query, but a further '?' is part of it. Without a '#', substr takes
    // everything that is left.
    auto hash = in.find('#');
    std::string q;
    encode_into(q, in.substr(0, hash), special ? EncodeSet::special_query : EncodeSet::query);
    url.query = std::move(q);
    in.remove_prefix(hash == std::string_view::npos ? in.size() : hash);
  }
  if (!in.empty() && in.front() == '#') {
    std::string f;
    encode_into(f, in.substr(1), EncodeSet::fragment);
    url.fragment = std::move(f);
  }
  return url;
}

}  // namespace core
