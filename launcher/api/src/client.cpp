/*
 * Does the HTTP work for the API commands: builds https URLs, sends requests through the shared
 * client, decodes reply bodies to UTF-8 and turns failures into core::Error values. Plain GETs go
 * through fetch_text, which treats a non-2xx status as an error. Requests with a token or a JSON
 * body go through send_api_request, which hands back whatever status arrived, so its callers test
 * ok() themselves. Both set a cap on the body size and decode with body_text. The remaining
 * functions find a server's endpoint in the state, check a cookie's expiry and write the JSON
 * request bodies.
 */
#include "api/client.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>
#include <variant>

#include "core/json_writer.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace api {
namespace {

constinit core::log::Target kEndpointLog{"gravlin::endpoint"};
constinit core::log::Target kUtilLog{"gravlin::util"};

// Strips spaces and tabs only, and gives an empty view for blank input. The result points into the
// caller's characters and must not outlive them.
std::string_view trimmed(std::string_view s) {
  auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

// The charset parameter of a content type, lower-cased, without quotes; empty when none is named.
std::string charset_of(std::string_view content_type) {
  // What precedes the first ';' is the media type and is skipped. Without a ';' the loop does not
  // run and the result is empty.
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    std::size_t next = rest.find(';');
    std::string_view param = trimmed(rest.substr(0, next));
    auto eq = param.find('=');
    if (eq != std::string_view::npos && core::ascii_lowered(trimmed(param.substr(0, eq))) == "charset") {
      std::string_view value = trimmed(param.substr(eq + 1));
      // The length test keeps a lone quote character from counting as both the opening and the
      // closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return core::ascii_lowered(value);
    }
    // next counts from the start of rest, which is pos + 1 in the whole text. In "a/b; c=d;
    // charset=x" the first ';' is at 3 and next is 4, so pos becomes 3 + 1 + 4 = 8, the second
    // ';'.
    pos = next == std::string_view::npos ? std::string_view::npos : pos + 1 + next;
  }
  return {};
}

// U+FFFD already encoded as UTF-8, the output encoding of decode_charset, so it can be appended as
// it is.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes with iconv, one U+FFFD per byte that does not decode. nullopt when iconv does not know
// the charset.
std::optional<std::string> decode_charset(std::string_view bytes, const std::string& charset) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::array<char, 4096> buffer;
  // iconv takes a non-const pointer to its input although it only reads the bytes; the cast serves
  // that signature.
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  // iconv advances in and in_left past what it converted, so each pass resumes where the one
  // before stopped. The output buffer starts empty on each pass and is appended to out at its end.
  while (true) {
    char* o = buffer.data();
    std::size_t o_left = buffer.size();
    std::size_t rc = in_left == 0 ? iconv(cd, nullptr, nullptr, &o, &o_left) : iconv(cd, &in, &in_left, &o, &o_left);
    // Appended before rc is looked at: iconv may have written good characters before it stopped at
    // an error, and they would be lost otherwise.
    out.append(buffer.data(), buffer.size() - o_left);
    if (rc != static_cast<std::size_t>(-1)) {
      if (in_left == 0) break;
      continue;
    }
    // A full output buffer is no decoding error. What fitted is already in out, so the next pass
    // carries on with the rest of the input.
    if (errno == E2BIG) continue;
    out += kReplacement;
    // Stepping over one byte makes sure the loop advances, and decoding gets a new chance at the
    // very next byte.
    if (errno == EILSEQ && in_left > 0) {
      ++in;
      --in_left;
      continue;
    }
    break;  // EINVAL: a sequence cut off at the end
  }
  iconv_close(cd);
  return out;
}

struct Phrase {
  long code;
  std::string_view text;
};

// Searched from the top by status_text, so the order carries no meaning. A code without an entry,
// such as 306, gets the placeholder text.
constexpr Phrase kPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// Writes the fields in the order given. A field without a value keeps its key and is written as
// null, not left out. The views need to live only until the call returns.
std::string json_object(std::initializer_list<std::pair<std::string_view, std::optional<std::string_view>>> fields) {
  core::json::Writer w;
  w.begin_object();
  for (const auto& [key, value] : fields) {
    w.key(key);
    if (value) {
      w.write_string(*value);
    } else {
      w.write_null();
    }
  }
  w.end_object();
  return w.take();
}

}  // namespace

core::http::Client& http_client() { return core::http::shared_client(); }

// Joins the two parts without adding a separator or escaping anything, so path must be empty or
// begin with '/'.
std::string api_url(std::string_view endpoint, std::string_view path) { return fmt::format("https://{}{}", endpoint, path); }

// Gives "404 Not Found" for 404 and "599 <unknown status code>" for 599. The number is padded to
// three digits, so 7 would read "007".
std::string status_text(long status) {
  for (const auto& p : kPhrases) {
    if (p.code == status) return fmt::format("{:03} {}", status, p.text);
  }
  return fmt::format("{:03} <unknown status code>", status);
}

// Quotes a body of up to error_body_quote bytes whole and marks a longer one with "…" after the
// cut. UTF-8 continuation bytes have the bit pattern 10xxxxxx, which the mask tests. If the limit
// falls on the second byte of a two-byte character, cut moves back by one and that character is
// left out entirely. Reading body[cut] is in range because the body is longer than the limit
// there.
core::Error format_api_error(std::string_view url, long status, std::string_view body) {
  if (body.size() <= error_body_quote)
    return core::Error(fmt::format("API error {}: {} [{}]", status_text(status), body, url));
  // Cut before a continuation byte, never inside a character.
  std::size_t cut = error_body_quote;
  while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
  return core::Error(fmt::format("API error {}: {}… [{}]", status_text(status), body.substr(0, cut), url));
}

// Converts only when Content-Type names a charset other than UTF-8. With no header, no charset,
// UTF-8, or a charset iconv does not know, the bytes go through core::to_valid_utf8 instead.
std::string body_text(const core::http::Response& response) {
  std::string charset = charset_of(response.header("Content-Type").value_or(""));
  if (!charset.empty() && charset != "utf-8" && charset != "utf8") {
    if (auto decoded = decode_charset(response.body, charset)) return std::move(*decoded);
  }
  return core::to_valid_utf8(response.body);
}

// A transport failure is passed on as it is; a non-2xx status becomes an error that names the URL
// and the status but, unlike format_api_error, not the body. cap limits the body size of this one
// request.
core::Task<core::Result<std::string>> fetch_text(std::string url, std::uint64_t cap) {
  kUtilLog->trace("=> GET {}", url);
  core::http::Request request(core::http::Method::get, url);
  request.max_body_bytes = cap;
  auto response = co_await http_client().send(std::move(request));
  if (!response) co_return std::unexpected(response.error());
  if (!response->ok()) co_return core::fail("Failed to GET {}: {}", url, status_text(response->status));
  std::string text = body_text(*response);
  kUtilLog->trace("<= {}", text);
  co_return text;
}

// The empty path addresses the server's root, where it describes itself. A body that does not
// parse is an error just like a failed request.
core::Task<core::Result<InfoResponse>> fetch_server_info(std::string endpoint) {
  std::string url = api_url(endpoint, "");
  auto text = co_await fetch_text(std::move(url));
  if (!text) co_return std::unexpected(text.error());
  co_return parse_info_response(*text);
}

core::Task<core::Result<qxbuildtool::Version>> fetch_version(std::string endpoint, core::Uuid version,
                                                             ManifestPath path) {
  std::string url = api_url(endpoint, fmt::format("/versions/{}{}", version.to_string(),
                                                  path == ManifestPath::json_file ? ".json" : ""));
  auto text = co_await fetch_text(std::move(url), qxbuildtool::max_manifest_bytes);
  if (!text) co_return std::unexpected(text.error());
  co_return qxbuildtool::parse_version_manifest(*text);
}

// Transport, status and parse errors all come out of fetch_version alike, so a plain path that
// answers 200 with something other than a manifest also leads to the ".json" attempt. If both
// fail, the second error is the one logged and returned.
core::Task<core::Result<qxbuildtool::Version>> get_version_from_server(std::string endpoint, core::Uuid version) {
  kEndpointLog->debug("Fetching version {}", version);
  auto fetched = co_await fetch_version(endpoint, version, ManifestPath::plain);
  if (!fetched) {
    // The first attempt's error is dropped: the ".json" form is the fallback, not a retry.
    fetched = co_await fetch_version(endpoint, version, ManifestPath::json_file);
    if (!fetched) {
      kEndpointLog->error("Failed to fetch version {}: {}", version, fetched.error().message);
      co_return std::unexpected(fetched.error());
    }
  }
  // The manifest must carry the UUID that was asked for; otherwise a caller would store it under
  // another version's identity. A mismatch ends the call without trying the other path.
  if (fetched->uuid != version) co_return core::fail("Version mismatch: {} != {}", fetched->uuid, version);
  co_return fetched;
}

// Only a failed exchange is an error here; a 404 or 500 comes back as an ordinary ApiReply.
// Callers need its status and body to build their own message.
core::Task<core::Result<ApiReply>> send_api_request(core::http::Method method, std::string url,
                                                    std::optional<std::string> bearer_token,
                                                    std::optional<std::string> json_body) {
  core::http::Request request(method, std::move(url));
  request.max_body_bytes = record_body_cap;
  if (bearer_token) request.headers.emplace_back("Authorization", fmt::format("Bearer {}", *bearer_token));
  // Content-Type is set only along with a body, so a POST without one, such as request_cookie's,
  // gets no such header here.
  if (json_body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(json_body);
  }
  auto response = co_await http_client().send(std::move(request));
  if (!response) co_return std::unexpected(response.error());
  ApiReply reply;
  reply.status = response->status;
  reply.body = body_text(*response);
  co_return reply;
}

// Reads the state by reference, so the caller must hold the lock during the call. The endpoint is
// returned as a copy and stays usable after the lock is released. errors changes only the wording
// for an unknown server: the info form leaves out the UUID.
core::Result<std::string> endpoint_for_server(const state::AppState& state, const core::Uuid& server,
                                              LookupErrors errors) {
  auto it = std::find_if(state.servers.begin(), state.servers.end(),
                         [&](const state::ServerEntry& e) { return e.uuid == server; });
  if (it == state.servers.end()) {
    if (errors == LookupErrors::info) return core::fail("Server not found");
    return core::fail("Server {} not found", server);
  }
  // get_if gives null when the entry is of another kind, which turns into an error instead of an
  // exception.
  const auto* endpoint = std::get_if<state::ServerEntry::Endpoint>(&it->kind);
  if (!endpoint) return core::fail("Server is not an endpoint server");
  return endpoint->endpoint;
}

// Returns the cookie without looking at its expiry time; check_cookie_fresh does that separately.
core::Task<core::Result<CookieResponse>> request_cookie(std::string endpoint, std::string session_token) {
  kEndpointLog->debug("Getting cookie");
  std::string url = api_url(endpoint, "/cookie");
  std::optional<std::string> token(std::move(session_token));
  auto reply = co_await send_api_request(core::http::Method::post, url, std::move(token), std::nullopt);
  if (!reply) co_return std::unexpected(reply.error());
  if (!reply->ok()) co_return std::unexpected(format_api_error(url, reply->status, reply->body));
  co_return parse_cookie_response(reply->body);
}

// The second of expiry itself still counts as fresh: with expires at 100, a now of 100 passes and
// 101 fails. A clock that runs ahead makes a good cookie look expired, hence the hint in the
// message.
core::Status check_cookie_fresh(const CookieResponse& cookie, std::uint64_t now_unix_seconds) {
  if (cookie.expires < now_unix_seconds) return core::fail("Cookie expired; try syncing your system clock");
  return {};
}

std::string login_request_json(std::string_view username, std::string_view password) {
  return json_object({{"username", username}, {"password", password}});
}

// Without an address the key is still sent, as "email":null. mail is a view into email, which
// outlives the call that reads it.
std::string register_request_json(std::string_view username, std::string_view password,
                                  const std::optional<std::string>& email) {
  std::optional<std::string_view> mail;
  if (email) mail = *email;
  return json_object({{"username", username}, {"password", password}, {"email", mail}});
}

std::string new_password_request_json(std::string_view new_password) {
  return json_object({{"new_password", new_password}});
}

std::string new_email_request_json(std::string_view new_email) { return json_object({{"new_email", new_email}}); }

std::string otp_request_json(std::string_view email) { return json_object({{"email", email}}); }

}  // namespace api
