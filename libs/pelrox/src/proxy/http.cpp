/*
 * Serves one HTTP proxy request per call on a client connection. The request is read whole into
 * memory, then checked against the user table if there is one, and only then is a target
 * contacted. CONNECT becomes a two-way tunnel; an accepted method is rewritten by a forward plan,
 * sent over plain TCP or TLS, and its response copied back until the origin ends. Failures travel
 * up as ProxyError values, and the only error reply written to the client here is the 407.
 */
#include "pelrox/http.hpp"

#include <boost/asio/ssl/error.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "common/loggers.hpp"
#include "pelrox/auth.hpp"
#include "pelrox/forward.hpp"
#include "pelrox/tls.hpp"

namespace pelrox {
namespace {

using K = ProxyError::Kind;
using HttpResult = std::expected<void, ProxyError>;

std::unexpected<ProxyError> io_fail(IoError e) { return std::unexpected(ProxyError{K::Io, {}, {}, std::move(e)}); }
std::unexpected<ProxyError> invalid(std::string text) {
  return std::unexpected(ProxyError{K::InvalidRequest, std::move(text)});
}

// A bounded line: the bound and a closed or silent client become errors of the request.
std::unexpected<ProxyError> line_error(IoError e, const char* too_long_text) {
  if (e.kind == IoError::Kind::too_long) return invalid(too_long_text);
  return io_fail(std::move(e));
}

// Reads the request line, the headers up to the blank line, and a body only when Content-Length
// announces one. Without that header the body stays empty and any bytes that follow are left in
// the connection.
core::Task<std::expected<HttpRequest, ProxyError>> parse_request(ClientConnection& c) {
  HttpRequest req;
  auto line = co_await c.read_line(max_request_line);
  if (!line) co_return line_error(line.error(), "Request line too long");
  auto first = http::parse_request_line(*line);
  if (!first) co_return std::unexpected(first.error());
  req.method = std::move(first->method);
  req.target = std::move(first->target);
  req.version = std::move(first->version);
  // The 2 is the CRLF that read_line leaves out: "GET / HTTP/1.1" counts 14 + 2 = 16 bytes, and
  // the closing blank line adds 2 more.
  std::size_t head_size = line->size() + 2;
  for (;;) {
    auto h = co_await c.read_line(max_request_line);
    if (!h) co_return line_error(h.error(), "Header line too long");
    head_size += h->size() + 2;
    // Tested before the blank line ends the loop, so many short headers are bounded as well as one
    // long one.
    if (head_size > max_request_head) co_return invalid("Request head too large");
    if (h->empty()) break;
    auto header = http::parse_header_line(*h);
    if (!header) co_return std::unexpected(header.error());
    // A line can parse without yielding a header; it is dropped, but its bytes have been counted.
    if (*header) req.headers.push_back(std::move(**header));
  }
  if (auto cl = find_header(req, "content-length")) {
    auto n = http::parse_content_length(*cl);
    if (!n) co_return std::unexpected(n.error());
    // Refused on the announced length, before any of the body is read.
    if (*n > max_request_body) co_return invalid("Request body too large");
    auto body = co_await c.read_exact_bytes(static_cast<std::size_t>(*n));
    if (!body) co_return io_fail(body.error());
    req.body = std::move(*body);
  }
  co_return req;
}

// Takes the kind and detail rather than a ProxyError: g++ 12 mishandles an aggregate temporary
// passed by value to a coroutine inside a co_await (it is destroyed as if never built).
core::Task<HttpResult> refuse(ClientConnection& c, K kind, std::string detail = {}) {
  // Yields an error even when the reply was written, so a caller that returns this result ends the
  // request.
  if (auto w = co_await c.write_all(http::reply_407); !w) co_return io_fail(w.error());
  co_return std::unexpected(ProxyError{kind, std::move(detail)});
}

// Succeeds only when verify_user answers true. A missing header, credentials that decode to
// nothing, a wrong login and a failed check are each answered with a 407; a decoding error is
// returned without a reply.
core::Task<HttpResult> authenticate(const ProxyConfig& config, const HttpRequest& req, ClientConnection& c) {
  auto header = find_header(req, "proxy-authorization");
  if (!header) co_return co_await refuse(c, K::ProxyAuthRequired);
  auto creds = http::decode_basic_credentials(*header);
  if (!creds) co_return std::unexpected(creds.error());
  if (!*creds) co_return co_await refuse(c, K::ProxyAuthRequired);
  auto ok = co_await verify_user(config.users, (*creds)->first, (*creds)->second);
  if (!ok) co_return co_await refuse(c, K::AuthFailed, ok.error().message);
  if (!*ok) co_return co_await refuse(c, K::ProxyAuthRequired);
  co_return HttpResult{};
}

core::Task<HttpResult> handle_connect(const ProxyConfig& config, const HttpRequest& req, ClientConnection& c) {
  auto target = co_await connect_target(req.target, config.timeout);
  if (!target) co_return std::unexpected(ProxyError{K::Connection, {}, target.error()});
  // Written only once the target is connected, because whatever the client sends after this reply
  // belongs to the tunnel.
  if (auto w = co_await c.write_all(http::reply_connect); !w) co_return io_fail(w.error());
  detail::kHttpLog->info("CONNECT tunnel to {}", req.target);
  // The relay's idle limit takes over, and it counts bytes in both directions: a client that only
  // downloads may stay silent for as long as data flows to it.
  c.set_read_deadline(std::nullopt);
  TargetConnection upstream(std::move(*target), config.buffer_size);
  // On a failure both sockets close normally: the client keeps every byte relayed before it.
  auto relayed = co_await relay_bidirectional(c, upstream, config.idle_timeout);
  if (!relayed) co_return io_fail(relayed.error());
  co_return HttpResult{};
}

// A peer that closes during the handshake can show up as either of these two codes; both become
// one unexpected_eof.
IoError handshake_error(const boost::system::error_code& ec) {
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
    return IoError{IoError::Kind::unexpected_eof, "tls handshake eof", ec};
  return IoError::from(ec);
}

core::Task<IoResult<void>> tls_handshake(TlsStream& stream, const http::ForwardPlan& plan,
                                         std::chrono::nanoseconds limit) {
  SSL* ssl = stream.native_handle();
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // A wildcard must fill a whole label: *.example.com can match, w*.example.com can't.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  bool ip = plan.url.host_kind == core::Url::HostKind::ipv4 || plan.url.host_kind == core::Url::HostKind::ipv6;
  if (ip) {
    // Checked against the certificate's IP entries; the text has no brackets here.
    X509_VERIFY_PARAM_set1_ip_asc(param, plan.server_name.c_str());
  } else {
    // SNI carries host names only, so an IP origin goes without it. The name must be set before
    // the handshake, which sends it in the first message.
    SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(plan.server_name.c_str()));
    X509_VERIFY_PARAM_set1_host(param, plan.server_name.c_str(), plan.server_name.size());
  }
  stream.set_verify_mode(asio::ssl::verify_peer);
  // Also ties the origin, such as "example.com:443", to this SSL object, which the new-session
  // callback needs to file the session. It has to come before the handshake for an earlier session
  // to be offered.
  resume_session_for(ssl, fmt::format("{}:{}", plan.server_name, plan.port));
  asio::steady_timer timer(stream.get_executor());
  timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit));
  auto [order, ec, timer_ec] =
      co_await within(timer, stream.async_handshake(asio::ssl::stream_base::client, asio::deferred));
  if (timed_out(order, ec, timer_ec))
    co_return std::unexpected(IoError{IoError::Kind::timed_out, "tls handshake timed out", {}});
  if (ec) co_return std::unexpected(handshake_error(ec));
  co_return IoResult<void>{};
}

// Sends the whole request in one write and streams the response back unchanged.
template <class Stream>
core::Task<HttpResult> send_and_relay(const ProxyConfig& config, BufferedConnection<Stream>& upstream,
                                      const http::ForwardPlan& plan, const HttpRequest& req, ClientConnection& c,
                                      std::string_view log_format) {
  std::vector<std::uint8_t> out;
  out.reserve(plan.head.size() + req.body.size());
  out.insert(out.end(), plan.head.begin(), plan.head.end());
  out.insert(out.end(), req.body.begin(), req.body.end());
  if (auto w = co_await upstream.write_all(out, config.idle_timeout); !w) co_return io_fail(w.error());
  // The format is a parameter, so it isn't checked at compile time: callers must pass one that
  // fits two arguments, the method and the target.
  detail::kHttpLog->info(fmt::runtime(log_format), req.method, req.target);
  c.set_read_deadline(std::nullopt);
  auto copied = co_await copy_to_end(upstream, c, config.idle_timeout);
  if (!copied) {
    // An origin that ends without close_notify, or a cut, still leaves the client every byte
    // relayed so far: its connection closes normally (a reset would throw away what is still
    // in flight). A client that knows the response's length sees a cut for itself.
    co_return io_fail(copied.error());
  }
  if constexpr (std::is_same_v<Stream, TlsStream>) {
    // The origin ended with close_notify: mark the connection as properly shut down, or OpenSSL
    // drops its session from resumption when the stream is freed.
    SSL_set_shutdown(upstream.stream().native_handle(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
  }
  // copy_to_end leaves the client's write side open. Closing it here, only after a complete copy,
  // tells the client that the response has ended.
  if (auto s = c.shutdown_write(); !s) co_return io_fail(s.error());
  co_return HttpResult{};
}

core::Task<HttpResult> forward_request(const ProxyConfig& config, const HttpRequest& req, ClientConnection& c) {
  auto plan = http::plan_forward(req, config.base_url.get());
  if (!plan) co_return std::unexpected(plan.error());
  auto socket = co_await connect_target(plan->connect_to, config.timeout);
  if (!socket) co_return std::unexpected(ProxyError{K::Connection, {}, socket.error()});
  if (!plan->tls) {
    TargetConnection upstream(std::move(*socket), config.buffer_size);
    co_return co_await send_and_relay(config, upstream, *plan, req, c, "HTTP {} {}");
  }
  // IP hosts skip this test: an IPv6 address has colons, which is_valid_dns_name rejects, and
  // tls_handshake matches addresses separately.
  if (plan->url.host_kind == core::Url::HostKind::domain && !is_valid_dns_name(plan->server_name))
    co_return std::unexpected(ProxyError{K::InvalidDnsName});
  TlsConnection upstream(TlsStream(std::move(*socket), tls_client_config()), config.buffer_size);
  if (auto h = co_await tls_handshake(upstream.stream(), *plan, config.handshake_timeout); !h)
    co_return io_fail(h.error());
  co_return co_await send_and_relay(config, upstream, *plan, req, c, "HTTP->HTTPS {} {}");
}

}  // namespace

// The configuration is taken by value so that it lives in this coroutine's frame: the steps below
// hold references to it and to the request, and each is awaited before the frame goes away.
core::Task<std::expected<void, ProxyError>> handle_http_proxy(ProxyConfig config, ClientConnection& connection) {
  auto req = co_await parse_request(connection);
  if (!req) co_return std::unexpected(req.error());
  // A null or empty user table means that no login is asked for.
  if (config.users && !config.users->empty()) {
    auto auth = co_await authenticate(config, *req, connection);
    if (!auth) co_return auth;
  }
  // The comparison is case-sensitive, so "connect" does not open a tunnel.
  if (req->method == "CONNECT") co_return co_await handle_connect(config, *req, connection);
  if (http::is_accepted_method(req->method)) co_return co_await forward_request(config, *req, connection);
  co_return std::unexpected(ProxyError{K::UnsupportedMethod, req->method});
}

}  // namespace pelrox
