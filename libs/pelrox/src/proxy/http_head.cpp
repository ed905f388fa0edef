/*
 * Parses the text of an HTTP request head into values, decodes the credentials it may carry and
 * works out the request to send on. The line parsers refuse control characters, then cut the text
 * by Unicode white space or at a colon. Each parsed header keeps a lower-case copy of its name,
 * and both plan_forward and find_header match on that copy alone, so a header built in another way
 * must fill it too. plan_forward then turns the request into an address to connect to, a TLS
 * choice and a rewritten head. Nothing here does I/O or keeps state, and failures come back as
 * values.
 */
#include <fmt/format.h>

#include <array>

#include "core/text.hpp"
#include "pelrox/http.hpp"

namespace pelrox::http {
namespace {

using K = ProxyError::Kind;

std::unexpected<ProxyError> invalid(std::string text) {
  return std::unexpected(ProxyError{K::InvalidRequest, std::move(text)});
}

// Decodes one code point of valid UTF-8 at s[i]; returns it and advances i.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
  auto c = static_cast<std::uint8_t>(s[i]);
  // The lead byte alone gives the length, and its remaining low bits start the code point. For E2
  // 80 83 the length is 3 and the value grows from 0x2 to 0x80 to 0x2003. Text that ends inside a
  // sequence would push i past the end, which is why the input must be valid UTF-8.
  std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
  std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
  for (std::size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3Fu);
  i += len;
  return cp;
}

// C0 controls but tab, and DEL: a bare CR or LF inside a line is how requests get smuggled.
bool has_control(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<std::uint8_t>(ch);
    if ((c < 0x20 && c != 0x09) || c == 0x7F) return true;
  }
  return false;
}

// Returns a view into s, so the result lives only as long as the text behind it. Text that is
// empty or all white space gives an empty view.
std::string_view trim(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t i = start;
    if (!core::is_white_space(next_code_point(s, i))) break;
    start = i;
  }
  // UTF-8 is decoded forwards only, so the end is found by walking on and remembering where the
  // last character that isn't white space stopped. White space between words moves i but not end.
  std::size_t end = start, i = start;
  while (i < s.size()) {
    bool space = core::is_white_space(next_code_point(s, i));
    if (!space) end = i;
  }
  return s.substr(start, end - start);
}

// Cuts at runs of white space, so leading, trailing and doubled spaces give no empty words. The
// views point into s.
std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0, word_start = std::string_view::npos;
  while (i < s.size()) {
    // Decoding moves i past the character, so its start is saved first: a word ends where the
    // space begins, not after it.
    std::size_t at = i;
    bool space = core::is_white_space(next_code_point(s, i));
    if (space && word_start != std::string_view::npos) {
      words.push_back(s.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(s.substr(word_start));
  return words;
}

// Gives the six-bit value of a base64 digit, or -1 for any other character. That includes '=',
// which decode_base64 must handle before it asks here.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string lower_case(std::string_view name) {
  // Lookups compare with ASCII names only; the one non-ASCII letter whose lower case is ASCII is
  // the Kelvin sign, so mapping ASCII letters and it gives the same matches as full case mapping.
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    // The sign takes three bytes: two are skipped here and the third by the loop's own step. The
    // result is then two bytes shorter than the name.
    if (name.substr(i, 3) == "\xE2\x84\xAA") out += 'k', i += 2;
    else out += core::ascii_lower(name[i]);
  }
  return out;
}

// Copies the words out of the line, so the result doesn't depend on the caller's buffer. Fewer
// than three words is an error, an empty line included.
std::expected<RequestLine, ProxyError> parse_request_line(std::string_view line) {
  if (has_control(line)) return invalid("Invalid HTTP request line");
  auto words = split_words(line);
  if (words.size() < 3) return invalid("Invalid HTTP request line");
  return RequestLine{std::string(words[0]), std::string(words[1]), std::string(words[2])};
}

// Has three outcomes: a header, an error for control characters, and an empty optional for a line
// without a colon, which leaves the caller to decide what such a line means.
std::expected<std::optional<HttpHeader>, ProxyError> parse_header_line(std::string_view line) {
  if (has_control(line)) return invalid("Invalid header line");
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::optional<HttpHeader>{};
  HttpHeader h;
  // Only the first colon separates, so "Host: a:80" gives the value "a:80".
  h.name = std::string(trim(line.substr(0, colon)));
  h.lower_name = lower_case(h.name);
  h.value = std::string(trim(line.substr(colon + 1)));
  return std::optional<HttpHeader>(std::move(h));
}

std::expected<std::uint64_t, ProxyError> parse_content_length(std::string_view value) {
  // One leading plus is dropped before the empty check, so "+" alone fails just as empty text
  // does.
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return invalid("Invalid Content-Length");
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return invalid("Invalid Content-Length");
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as unsigned arithmetic would wrap silently. With n at
    // 1844674407370955161 a final digit 5 gives exactly UINT64_MAX and passes, while for 6 the
    // bound drops to 1844674407370955160 and the value is refused.
    if (n > (UINT64_MAX - d) / 10) return invalid("Invalid Content-Length");
    n = n * 10 + d;
  }
  return n;
}

// Strict decoding: the length must be a multiple of four, padding may stand only in the last two
// places of the last group, and unused bits must be zero. Empty text decodes to no bytes.
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(std::string("invalid length"));
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    std::array<int, 4> v{};
    for (std::size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=' && last && k >= 2) {
        ++pad;
        v[k] = 0;
        continue;
      }
      // Once padding has begun nothing but padding may follow, so "QQ=A" fails at offset 3. A '='
      // in an earlier place or group fails as well, because it has no digit value.
      if (pad > 0 || (v[k] = base64_value(c)) < 0)
        return std::unexpected(fmt::format("invalid character at offset {}", i + k));
    }
    std::uint32_t n = static_cast<std::uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    // With padding, the low bits that yield no byte must be zero, so each byte string has one
    // spelling. "QQ==" gives 0x410000 and the byte 0x41; "QR==" gives 0x411000 and fails at offset
    // 1, the last real digit.
    if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0))
      return std::unexpected(fmt::format("trailing bits at offset {}", i + 3 - static_cast<std::size_t>(pad)));
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

// An empty optional means there are no usable Basic credentials: another scheme, or decoded text
// without a colon. Bad base64 or bad UTF-8 is an error instead.
std::expected<std::optional<std::pair<std::string, std::string>>, ProxyError> decode_basic_credentials(
    std::string_view value) {
  using Creds = std::optional<std::pair<std::string, std::string>>;
  if (!value.starts_with("Basic ")) return Creds{};
  auto bytes = decode_base64(value.substr(6));
  if (!bytes) return std::unexpected(ProxyError{K::InvalidBase64, bytes.error()});
  if (!is_utf8(*bytes)) return std::unexpected(ProxyError{K::InvalidUtf8, "invalid utf-8 sequence"});
  std::string text(bytes->begin(), bytes->end());
  auto colon = text.find(':');
  if (colon == std::string::npos) return Creds{};
  // Splits at the first colon, so a password may contain colons but a user name can't.
  return Creds(std::pair(text.substr(0, colon), text.substr(colon + 1)));
}

// The comparison is exact, so lower-case spellings don't match, and CONNECT isn't in the list.
bool is_accepted_method(std::string_view m) {
  return m == "GET" || m == "PUT" || m == "POST" || m == "HEAD" || m == "PATCH" || m == "DELETE" || m == "OPTIONS";
}

std::expected<ForwardPlan, ProxyError> plan_forward(const HttpRequest& request, const std::string* base_url) {
  std::string text;
  if (request.target.starts_with("/")) {
    // A target that starts with a slash names no host, so it can be forwarded only when there is a
    // base URL to put before it.
    if (!base_url) return invalid("Relative URL without base path configured");
    text = fmt::format("{}{}", *base_url, request.target);
  } else {
    text = request.target;
  }
  auto url = core::parse_url(text);
  if (!url) return std::unexpected(ProxyError{K::InvalidUrl, url.error()});
  if (url->host_kind == core::Url::HostKind::none || url->host_kind == core::Url::HostKind::empty) return invalid("No host in URL");

  ForwardPlan plan;
  plan.host = url->host;
  // Plain-HTTP URLs are what the game asks for; they and HTTPS URLs always go out over TLS.
  plan.tls = url->scheme == "http" || url->scheme == "https" || url->scheme == "wss";
  std::uint16_t default_upstream_port;
  if (plan.tls) {
    default_upstream_port = 443;
    plan.port = url->port.value_or(443);
  } else {
    auto d = core::default_port(url->scheme);
    // Past this check either the URL's port or the scheme's default exists, which the dereference
    // of d below relies on. A scheme without a default leaves 0 for comparison, so any nonzero
    // port stays in the Host header.
    if (!url->port && !d) return invalid("No port in URL");
    default_upstream_port = d.value_or(0);
    plan.port = url->port ? *url->port : *d;
  }
  plan.connect_to = fmt::format("{}:{}", plan.host, plan.port);
  // An IPv6 host carries its brackets in the URL and in connect_to, but the server name goes
  // without them: "[::1]" becomes "::1".
  plan.server_name = url->host_kind == core::Url::HostKind::ipv6 ? plan.host.substr(1, plan.host.size() - 2) : plan.host;
  // A port the origin would not assume stays in the Host header.
  std::string host_value = plan.port == default_upstream_port ? plan.host : fmt::format("{}:{}", plan.host, plan.port);

  std::string path = url->query ? fmt::format("{}?{}", url->path, *url->query) : url->path;
  std::string& head = plan.head;
  head.reserve(256 + request.headers.size() * 64);
  head += fmt::format("{} {} {}\r\n", request.method, path, request.version);
  bool has_host = false;
  // Looks through all headers first, so that a missing Host can be written ahead of the others;
  // one that is present keeps its place but gets the new value.
  for (auto& h : request.headers) has_host = has_host || h.lower_name == "host";
  if (!has_host) head += fmt::format("Host: {}\r\n", host_value);
  for (auto& h : request.headers) {
    // Headers for the proxy itself, Proxy-Authorization among them, must not reach the origin.
    // Connection is dropped because the head ends with its own "Connection: close".
    if (h.lower_name.starts_with("proxy-") || h.lower_name == "connection") continue;
    if (h.lower_name == "host") head += fmt::format("Host: {}\r\n", host_value);
    else head += fmt::format("{}: {}\r\n", h.name, h.value);
  }
  head += "Connection: close\r\n\r\n";
  // The move comes last because the path, query and host are read from url above.
  plan.url = std::move(*url);
  return plan;
}

}  // namespace pelrox::http

namespace pelrox {
// Finds the name in any letter case and returns a copy of the first match's value, so later
// headers of the same name are not seen.
std::optional<std::string> find_header(const HttpRequest& request, std::string_view name) {
  auto lower = http::lower_case(name);
  for (auto& h : request.headers)
    if (h.lower_name == lower) return h.value;
  return std::nullopt;
}
}  // namespace pelrox
