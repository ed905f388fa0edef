#pragma once
// The HTTP side of the proxy: one request per connection; CONNECT tunnels, and plain requests
// forwarded to their origin (plain-HTTP URLs over TLS: that is what reaches an HTTPS asset host).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/url.hpp"
#include "pelrox/config.hpp"
#include "pelrox/conn.hpp"

namespace pelrox {

// Bounds on what a client may send before anything is forwarded.
inline constexpr std::size_t max_request_line = 64 * 1024;
inline constexpr std::size_t max_request_head = 1024 * 1024;
inline constexpr std::uint64_t max_request_body = 64ull * 1024 * 1024;

struct HttpHeader {
  std::string name;
  std::string lower_name;
  std::string value;
};

struct HttpRequest {
  std::string method;
  std::string target;
  std::string version;
  std::vector<HttpHeader> headers;
  std::vector<std::uint8_t> body;
};

core::Task<std::expected<void, ProxyError>> handle_http_proxy(ProxyConfig config, ClientConnection& connection);

std::optional<std::string> find_header(const HttpRequest& request, std::string_view name);

// Wire decoding and encoding, free of I/O.
namespace http {

struct RequestLine {
  std::string method, target, version;
};
std::expected<RequestLine, ProxyError> parse_request_line(std::string_view line);
// Nothing for a line without a colon (dropped).
std::expected<std::optional<HttpHeader>, ProxyError> parse_header_line(std::string_view line);
std::expected<std::uint64_t, ProxyError> parse_content_length(std::string_view value);

// The credentials of a Proxy-Authorization value: nothing when the request is to be refused
// with the 407 reply (not "Basic ", no colon); an error for bad base64 or UTF-8.
std::expected<std::optional<std::pair<std::string, std::string>>, ProxyError> decode_basic_credentials(
    std::string_view value);
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

bool is_accepted_method(std::string_view method);
std::string lower_case(std::string_view name);

// Where and how a plain request goes, and the bytes sent there.
struct ForwardPlan {
  core::Url url;
  bool tls = false;
  std::string host;         // as the URL serialises it (IPv6 in brackets)
  std::uint16_t port = 0;
  std::string connect_to;   // "host:port" for connect_target
  std::string server_name;  // for TLS: the host without brackets
  std::string head;         // request line and headers, up to and including the empty line
};
std::expected<ForwardPlan, ProxyError> plan_forward(const HttpRequest& request, const std::string* base_url);

inline constexpr std::string_view reply_407 =
    "HTTP/1.1 407 Proxy Authentication Required\r\n"
    "Proxy-Authenticate: Basic realm=\"Proxy\"\r\n"
    "Content-Length: 0\r\n"
    "\r\n";
inline constexpr std::string_view reply_connect = "HTTP/1.1 200 Connection Established\r\n\r\n";

}  // namespace http
}  // namespace pelrox
