#pragma once
// The HTTPS client every module uses: libcurl behind an awaitable interface.
//
// Each Client owns one curl multi handle, driven by a thread of its own; requests are awaited from
// any coroutine (`co_await client.get(url)`) and resume on the awaiting coroutine's executor.
// Connections (and TLS sessions) are pooled per client and reused across callers. A client may be
// used by many tasks at once.
//
// Only http and https URLs are accepted (also as redirect targets), certificates and host names
// are always verified, and header values holding CR, LF or NUL are refused before anything is sent.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async.hpp"
#include "core/error.hpp"

namespace core::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

enum class Method { get, head, post, put, delete_ };

// Called on the client's own thread after each piece of a body arrives: bytes received so far and
// the announced length, when the server announced one. Keep it short; it must not block.
using ProgressFn = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// Not an aggregate on purpose: g++ 12 destroys an aggregate temporary inside a co_await
// expression twice, so `co_await client.send(Request{...})` must not compile as one. Build a
// named Request, or use the constructor.
struct Request {
  Request() = default;
  Request(Method m, std::string u, Headers h = {}) : method(m), url(std::move(u)), headers(std::move(h)) {}

  Method method = Method::get;
  std::string url{};
  Headers headers{};
  // Sent as is (a post or put without one sends an empty body); no content type is added, give one
  // in headers.
  std::optional<std::string> body{};
  // When set, a body with a 2xx status is written to this file (created or replaced) instead of
  // memory. A request that fails after writing began removes the file, so it holds a whole body or
  // nothing. With any other status the body stays in memory, as for a plain request.
  std::optional<std::filesystem::path> body_file{};
  // With body_file: the file is already open for writing on this descriptor, which the caller
  // created and closes. A 2xx body is written through it from its current offset (the file is not
  // reopened, so it is never truncated), and nothing is removed on failure: the caller decides.
  int body_fd = -1;
  ProgressFn on_progress{};
  // Ends the request as soon as the final response's status and headers have arrived: its body is
  // not read (the Response's body stays empty), so a slow body can't hold the answer back.
  bool status_only = false;
  // This request's own cap on its body, in place of the client's (see ClientOptions).
  std::optional<std::uint64_t> max_body_bytes{};
  // This request's own choice, in place of the client's.
  std::optional<bool> follow_redirects{};
};

struct Response {
  long status = 0;
  Headers headers;           // of the final response, in arrival order, names as sent
  std::string body;          // empty when the body went to a file
  std::uint64_t body_bytes = 0;  // bytes of body received (also when written to a file)
  std::string url;           // the URL that answered, after any redirects

  bool ok() const { return status >= 200 && status <= 299; }
  // The first header with this name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

struct ClientOptions {
  std::string user_agent{};
  // A total deadline per request, from its start (connecting included) until the body is read.
  std::optional<std::chrono::milliseconds> total_timeout{};
  bool follow_redirects = true;
  long max_redirects = 10;
  // Fails a request that receives and sends nothing for this long (for long downloads that carry
  // no total deadline).
  std::optional<std::chrono::milliseconds> stall_timeout{};
  // Fails a request whose body grows beyond this many bytes (announced or received), with
  // "the answer is larger than the {limit} limit"; memory stays within the cap.
  std::optional<std::uint64_t> max_body_bytes{};
  // Refuses plain http, for the first URL and for every redirect.
  bool https_only = false;
  // Tests only: trust exactly this CA certificate (PEM) in place of the system's trusted roots.
  // Verification itself can't be turned off.
  std::string test_ca_pem{};
};

class Client {
 public:
  // Fails only when curl can't set up (no memory, no TLS library).
  static Result<std::unique_ptr<Client>> create(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The request's failure (no response: bad URL, refused header, name resolution, connection, TLS,
  // time limit, stall, cut body, cancellation) is the error; any status is a Response.
  Task<Result<Response>> send(Request request);

  Task<Result<Response>> get(std::string url, Headers headers = {});
  Task<Result<Response>> head(std::string url, Headers headers = {});
  Task<Result<Response>> post(std::string url, std::string body, std::string content_type, Headers headers = {});
  Task<Result<Response>> post_json(std::string url, std::string json, Headers headers = {});
  // GET with the body streamed to a file (see Request::body_file).
  Task<Result<Response>> download(std::string url, std::filesystem::path file, ProgressFn on_progress = {},
                                  Headers headers = {});
  // The same into a file the caller holds open on `fd` (`file` names it in messages).
  Task<Result<Response>> download(std::string url, int fd, std::filesystem::path file, ProgressFn on_progress = {});

  const ClientOptions& options() const { return options_; }

  struct Engine;

 private:
  Client(ClientOptions options, std::shared_ptr<Engine> engine);
  ClientOptions options_;
  std::shared_ptr<Engine> engine_;
};

// Refuses a header whose name is not a token or whose value holds CR, LF or NUL. The error names
// the header but never shows the value (it may be a secret).
Status check_header(std::string_view name, std::string_view value);

// The launcher's one shared client: user agent "tervane-launcher/0.9.1", 10-second total limit,
// bodies capped at shared_body_cap unless a request sets its own cap, everything else the client's
// defaults. Built on first call (concurrent first callers wait for
// it) and never freed; a failure to build it ends the process.
Client& shared_client();
ClientOptions shared_client_options();
inline constexpr std::uint64_t shared_body_cap = 4ull << 20;

// A cap as people read it: "4 MiB", "64 KiB", or "1000 bytes" when it is no whole unit.
std::string cap_text(std::uint64_t bytes);

namespace testing {
// Replaces the shared client with one built from these options (e.g. trusting a test CA, or a
// shorter limit). The previous instance stays alive, so references already taken remain valid.
void replace_shared_client(ClientOptions options);
}  // namespace testing

}  // namespace core::http
