#include "presence/feed.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <charconv>

#include "core/http.hpp"
#include "core/log.hpp"
#include "presence/presence.hpp"

namespace presence {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// The feed's TLS stream: the TLS stream with an ending of its own (async_teardown below).
class FeedTls : public beast::ssl_stream<beast::tcp_stream> {
 public:
  using beast::ssl_stream<beast::tcp_stream>::ssl_stream;
};

// How the WebSocket ends the connection, found for FeedTls before the TLS stream's own. When the
// WebSocket refuses a message it sends its close frame and ends the connection while the server
// may still be sending; the TLS ending then fails ("application data after close notify") and
// that failure would replace the refusal as the reason the read ended. The connection goes either
// way, so the ending reports no failure of its own and the reader sees the refusal.
template <class Handler>
void async_teardown(beast::role_type role, FeedTls& stream, Handler&& handler) {
  asio::async_compose<Handler, void(boost::system::error_code)>(
      [&stream, role, step = 0](auto& self, boost::system::error_code = {}) mutable {
        if (step == 0) {
          step = 1;
          stream.async_shutdown(std::move(self));
        } else if (step == 1) {
          step = 2;
          using beast::websocket::async_teardown;
          async_teardown(role, stream.next_layer(), std::move(self));
        } else {
          self.complete({});
        }
      },
      handler, stream);
}

struct FeedSocket::Impl {
  Impl(core::Executor ex, std::unique_ptr<ssl::context> c) : tls(std::move(c)), ws(ex, *tls) {
    ws.read_message_max(feed_message_cap);
  }
  std::unique_ptr<ssl::context> tls;  // outlives the stream that uses it
  websocket::stream<FeedTls> ws;
};

FeedSocket::FeedSocket() = default;
FeedSocket::FeedSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FeedSocket::FeedSocket(FeedSocket&&) noexcept = default;
FeedSocket& FeedSocket::operator=(FeedSocket&&) noexcept = default;
FeedSocket::~FeedSocket() = default;

namespace {

constexpr auto tuple_task = asio::as_tuple(core::use_task);

constinit core::log::Target kGravlinLog{"gravlin"};

struct Authority {
  std::string host;     // without brackets
  std::string port;     // "443" when the endpoint names none
  std::string host_header;  // as the endpoint gives it
  std::string target;   // the path before "/feed", then "/feed"
};

core::Result<Authority> split_endpoint(std::string_view endpoint) {
  auto invalid = [&] { return core::fail("Invalid feed endpoint: {}", endpoint); };
  Authority a;
  const auto slash = endpoint.find('/');
  std::string_view authority = endpoint.substr(0, slash);
  a.target = std::string(slash == std::string_view::npos ? "" : endpoint.substr(slash)) + "/feed";
  a.host_header = std::string(authority);
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return invalid();
    a.host = std::string(authority.substr(1, close - 1));
    auto rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) return invalid();
      port = rest.substr(1);
    }
  } else if (std::count(authority.begin(), authority.end(), ':') == 1) {
    const auto colon = authority.find(':');
    a.host = std::string(authority.substr(0, colon));
    port = authority.substr(colon + 1);
  } else {
    a.host = std::string(authority);  // a name, an IPv4 address or a bare IPv6 address
  }
  if (a.host.empty() || a.host.find_first_of(" \t\r\n?#@") != std::string::npos) return invalid();
  if (port.empty()) {
    a.port = "443";
  } else {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) return invalid();
    a.port = std::string(port);
  }
  return a;
}

core::Result<std::unique_ptr<ssl::context>> tls_context(const FeedOptions& options) {
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  ctx->set_verify_mode(ssl::verify_peer, ec);
  if (!ec) {
    if (options.test_ca_pem.empty()) ctx->set_default_verify_paths(ec);
    else ctx->add_certificate_authority(asio::buffer(options.test_ca_pem), ec);
  }
  if (ec) return core::fail("TLS set-up failed: {}", ec.message());
  return ctx;
}

// The name or address the certificate must carry; the server name is sent only for a name.
core::Status expect_host(SSL* ssl, const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  const bool is_address = !ec;
  int ok = 1;
  if (is_address) {
    ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else {
    // SSL_set_tlsext_host_name, without the macro's C cast.
    ok = SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(host.c_str())) == 1 &&
         SSL_set1_host(ssl, host.c_str()) == 1;
  }
  if (ok != 1) return core::fail("TLS set-up failed for {}", host);
  return {};
}

std::string close_form(const websocket::close_reason& reason) {
  if (reason.code == websocket::close_code::none) return "None";
  std::string text;
  for (char c : std::string_view(reason.reason)) {
    if (c == '"' || c == '\\') text += '\\';
    text += c;
  }
  return fmt::format("CloseFrame {{ code: {}, reason: \"{}\" }}", static_cast<unsigned>(reason.code), text);
}

// What ended a read, in words for the log: the WebSocket's own texts for a refused message say
// neither the limit nor what was wrong.
std::string read_error_text(const boost::system::error_code& ec) {
  if (ec == websocket::error::message_too_big)
    return fmt::format("a message is larger than the {} limit", core::http::cap_text(feed_message_cap));
  if (ec == websocket::error::bad_frame_payload) return "a text message is not valid UTF-8";
  return ec.message();
}

core::Task<void> refresh_with_update_presence(std::optional<std::string> state, std::string endpoint,
                                              std::chrono::system_clock::time_point launch_time) {
  (void)co_await update_presence(std::move(state), std::move(endpoint), launch_time);
}

}  // namespace

std::string feed_url(std::string_view endpoint) { return fmt::format("wss://{}/feed", endpoint); }

core::Task<core::Result<FeedSocket>> open_feed_socket(std::string endpoint, std::string session_token) {
  FeedOptions defaults;
  co_return co_await open_feed_socket(std::move(endpoint), std::move(session_token), std::move(defaults));
}

core::Task<core::Result<FeedSocket>> open_feed_socket(std::string endpoint, std::string session_token,
                                                      FeedOptions options) {
  const std::string authorization = "Bearer " + session_token;
  if (auto st = core::http::check_header("Authorization", authorization); !st) co_return std::unexpected(st.error());
  auto authority = split_endpoint(endpoint);
  if (!authority) co_return std::unexpected(authority.error());
  auto tls = tls_context(options);
  if (!tls) co_return std::unexpected(tls.error());

  auto ex = co_await asio::this_coro::executor;
  auto impl = std::make_unique<FeedSocket::Impl>(ex, std::move(*tls));
  auto& ws = impl->ws;
  if (auto st = expect_host(ws.next_layer().native_handle(), authority->host); !st) co_return std::unexpected(st.error());

  tcp::resolver resolver(ex);
  auto [resolve_ec, results] = co_await resolver.async_resolve(authority->host, authority->port, tuple_task);
  if (resolve_ec) co_return core::fail("{}", resolve_ec.message());

  auto& lowest = beast::get_lowest_layer(ws);
  lowest.expires_after(options.open_limit);
  auto [connect_ec, connected] = co_await lowest.async_connect(results, tuple_task);
  if (connect_ec) co_return core::fail("{}", connect_ec.message());
  auto [tls_ec] = co_await ws.next_layer().async_handshake(ssl::stream_base::client, tuple_task);
  if (tls_ec) co_return core::fail("{}", tls_ec.message());

  // From here the WebSocket's own limits apply: the rest of the opening, then no idle limit.
  lowest.expires_never();
  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = options.open_limit;
  limits.idle_timeout = websocket::stream_base::none();
  limits.keep_alive_pings = false;
  ws.set_option(limits);
  ws.set_option(websocket::stream_base::decorator([authorization](websocket::request_type& request) {
    request.set(beast::http::field::user_agent, core::http::shared_client_options().user_agent);
    request.set(beast::http::field::authorization, authorization);
  }));
  auto [ws_ec] = co_await ws.async_handshake(authority->host_header, authority->target, tuple_task);
  if (ws_ec) co_return core::fail("{}", ws_ec.message());
  co_return FeedSocket(std::move(impl));
}

core::Task<void> run_feed_socket(FeedSocket socket, std::string endpoint,
                                 std::chrono::system_clock::time_point launch_time) {
  co_await run_feed_socket(std::move(socket), std::move(endpoint), launch_time, refresh_with_update_presence);
}

core::Task<void> run_feed_socket(FeedSocket socket, std::string endpoint,
                                 std::chrono::system_clock::time_point launch_time, PresenceRefresh refresh) {
  if (!socket) co_return;
  auto& ws = socket.impl().ws;
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await ws.async_read(buffer, tuple_task);
    if (ec == websocket::error::closed) {
      kGravlinLog->debug("Feed WebSocket closed: {}", close_form(ws.reason()));
      co_return;
    }
    if (ec) {
      // The caller ending the feed is not an error of the feed.
      auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
      if (cancelled == asio::cancellation_type::none) kGravlinLog->warn("Feed WebSocket error: {}", read_error_text(ec));
      co_return;
    }
    const bool binary = ws.got_binary();
    const std::string message = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());

    auto event = parse_game_event(message);
    if (!event) {
      if (binary) kGravlinLog->debug("Failed to parse feed event from binary: {}", event.error().message);
      else kGravlinLog->debug("Failed to parse feed event: {}", event.error().message);
      continue;
    }
    // The debug form is made only for records that are written.
    if (kGravlinLog->should_log(spdlog::level::trace)) {
      const std::string form = debug_form(*event);
      if (binary) kGravlinLog->trace("Parsed feed event: {}", form);
      kGravlinLog->trace("Received feed event: {}", form);
    }
    switch (event->kind) {
      case GameEvent::Kind::started:
        break;
      case GameEvent::Kind::player_entered: {
        std::optional<std::string> state = std::move(event->text);
        co_await refresh(std::move(state), endpoint, launch_time);
        break;
      }
      case GameEvent::Kind::player_left: {
        std::optional<std::string> no_state;
        co_await refresh(std::move(no_state), endpoint, launch_time);
        break;
      }
    }
  }
}

}  // namespace presence
