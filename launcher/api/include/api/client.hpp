#pragma once
// Every exchange with a game server's HTTPS API, through the process's one shared HTTP client.
//
// URLs are "https://" + the server entry's endpoint text + the path, composed as plain text; that
// text is also what error messages show. Two status rules:
//   - plain GETs (fetch_text): a status outside 2xx fails with "Failed to GET {url}: {code} {reason}";
//   - account and cookie exchanges (send_api_request): the caller turns a status outside 2xx into
//     format_api_error's "API error {code} {reason}: {body} [{url}]".
// A request that gets no response fails with the HTTP client's own text. Nothing here holds the
// state lock across a request: endpoint_for_server copies the endpoint out under the caller's lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/records.hpp"
#include "core/async.hpp"
#include "core/error.hpp"
#include "core/http.hpp"
#include "core/uuid.hpp"
#include "qxbuildtool/manifest.hpp"
#include "state/app_state.hpp"

namespace api {

// The shared client (user agent "tervane-launcher/0.9.1", 10-second total limit per request).
core::http::Client& http_client();

// "https://{endpoint}{path}", nothing escaped or normalised.
std::string api_url(std::string_view endpoint, std::string_view path);

// "404 Not Found"; a code without a standard phrase gives "599 <unknown status code>".
std::string status_text(long status);

// "API error {status_text}: {body} [{url}]", the body cut to its first error_body_quote bytes
// (whole characters, then "…") so a page never gets a server's whole error page.
core::Error format_api_error(std::string_view url, long status, std::string_view body);
inline constexpr std::size_t error_body_quote = 300;

// What a server may answer, by kind; past its cap a request fails with the HTTP client's "the
// answer is larger than the {cap} limit". Manifests take the build library's manifest cap.
inline constexpr std::uint64_t record_body_cap = 1ull << 20;         // info, status, sign-in, account, cookie
inline constexpr std::uint64_t announcements_body_cap = 4ull << 20;  // the server's Markdown page

// A reply body as text, by the charset its content type names (UTF-8 when it names none or one
// that is not known); bytes that don't decode become U+FFFD.
std::string body_text(const core::http::Response& response);

// GET of any URL with the shared client: the body text of a 2xx reply of at most `cap` bytes.
core::Task<core::Result<std::string>> fetch_text(std::string url, std::uint64_t cap = record_body_cap);

// GET "https://{endpoint}" (the server's root), read as an InfoResponse.
core::Task<core::Result<InfoResponse>> fetch_server_info(std::string endpoint);

// The two places a manifest may be served from: "/versions/{uuid}" and "/versions/{uuid}.json".
enum class ManifestPath { plain, json_file };

// GET of one manifest, read with the build-manifest reader. The identifier is a parsed UUID, so
// nothing a server advertises can reach the path but the 36-character UUID text.
core::Task<core::Result<qxbuildtool::Version>> fetch_version(std::string endpoint, core::Uuid version,
                                                             ManifestPath path = ManifestPath::plain);

// The plain path, then the ".json" one; the manifest's own uuid must be the one asked for
// ("Version mismatch: {got} != {asked}").
core::Task<core::Result<qxbuildtool::Version>> get_version_from_server(std::string endpoint, core::Uuid version);

// What an account exchange got back: any status, and the whole body (at most record_body_cap) as text.
struct ApiReply {
  long status = 0;
  std::string body;
  bool ok() const { return status >= 200 && status <= 299; }
};

// One account or cookie exchange. The bearer token goes into "Authorization: Bearer {token}"; a
// JSON body is sent with the content type "application/json", and no body means none at all.
// Fails only when no response came (or a header value was refused, which never shows the value).
core::Task<core::Result<ApiReply>> send_api_request(core::http::Method method, std::string url,
                                                    std::optional<std::string> bearer_token,
                                                    std::optional<std::string> json_body);

// The two texts of a failed server lookup: the information commands say "Server not found", the
// sign-in and account commands "Server {uuid} not found".
enum class LookupErrors { info, account };

// The endpoint text of the first server with this UUID; call with the state lock held, release it
// before sending. A plain game server fails with "Server is not an endpoint server".
core::Result<std::string> endpoint_for_server(const state::AppState& state, const core::Uuid& server,
                                              LookupErrors errors);

// POST "/cookie" with the session token: the cookie the game is started with. Logs "Getting cookie"
// (debug, gravlin::endpoint); never logs the token or the cookie.
core::Task<core::Result<CookieResponse>> request_cookie(std::string endpoint, std::string session_token);

// "Cookie expired; try syncing your system clock" when the cookie's expiry lies before now (whole
// seconds since the Unix epoch).
core::Status check_cookie_fresh(const CookieResponse& cookie, std::uint64_t now_unix_seconds);

// The request bodies, as the server reads them (compact JSON, keys in this order).
std::string login_request_json(std::string_view username, std::string_view password);
std::string register_request_json(std::string_view username, std::string_view password,
                                  const std::optional<std::string>& email);
std::string new_password_request_json(std::string_view new_password);
std::string new_email_request_json(std::string_view new_email);
std::string otp_request_json(std::string_view email);

}  // namespace api
