#include "test_support/https_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <thread>

#include "core/text.hpp"
#include "test_support/test_pki.hpp"

namespace test_support {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using core::Task;

namespace {

// Makes an operation hand back its error code in a tuple instead of throwing, so a lost connection
// ends a session by a plain return.
constexpr auto tuple_task = asio::as_tuple(core::use_task);

// Names compare without regard to case, and the first match wins.
std::optional<std::string> find_header(const core::http::Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (core::ascii_iequals(n, name)) return v;
  }
  return std::nullopt;
}

void configure(ssl::context& ctx, const TestPki& pki) {
  ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3);
  ctx.use_certificate_chain(asio::buffer(pki.server_cert_pem));
  ctx.use_private_key(asio::buffer(pki.server_key_pem), ssl::context::pem);
}

// The TCP socket under either kind of stream, so that the templates below can close it without a
// TLS goodbye.
tcp::socket& raw_socket(tcp::socket& s) { return s; }
tcp::socket& raw_socket(ssl::stream<tcp::socket>& s) { return s.next_layer(); }

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const { return find_header(headers, name); }

// --- Reply ----------------------------------------------------------------------------------------

Reply Reply::text(std::string body, unsigned status) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.body = std::move(body);
  return r;
}
Reply Reply::json(std::string body, unsigned status) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(body);
  return r;
}
Reply Reply::bytes(std::string body, std::string content_type) {
  Reply r;
  r.headers.emplace_back("Content-Type", std::move(content_type));
  r.body = std::move(body);
  return r;
}
Reply Reply::status_only(unsigned status) {
  Reply r;
  r.status = status;
  return r;
}
Reply Reply::redirect(std::string location, unsigned status) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}
Reply Reply::stall() {
  Reply r;
  r.stall_before_head = true;
  return r;
}
Reply Reply::dropped() {
  Reply r;
  r.drop = true;
  return r;
}
// This and the following modifiers work on a temporary and pass it on, so they chain:
// Reply::text("x").after(d).held_by(g).
Reply&& Reply::with_header(std::string name, std::string value) && {
  headers.emplace_back(std::move(name), std::move(value));
  return std::move(*this);
}
Reply&& Reply::after(std::chrono::milliseconds d) && {
  delay_before = d;
  return std::move(*this);
}
Reply&& Reply::held_by(std::shared_ptr<Gate> g) && {
  gate = std::move(g);
  return std::move(*this);
}
// The head still announces the full length: with 10 of 100 bytes sent, the client goes on waiting
// for 90.
Reply&& Reply::stalled_after(std::size_t body_bytes) && {
  stall_after_bytes = body_bytes;
  return std::move(*this);
}
// Announces the full length too, but closes the connection after these bytes.
Reply&& Reply::cut_after(std::size_t body_bytes) && {
  cut_after_bytes = body_bytes;
  return std::move(*this);
}
// A body of 10 bytes in pieces of 4 goes out as 4, 4 and 2, with an interval between them but none
// before the first.
Reply&& Reply::dripped(std::size_t piece_bytes, std::chrono::milliseconds interval) && {
  drip_bytes = piece_bytes;
  drip_interval = interval;
  return std::move(*this);
}

// --- Gate -------------------------------------------------------------------------------------------

struct Gate::State {
  // Weak, so a gate that a test still holds doesn't keep the io_context alive; opening it after
  // the server has gone does nothing.
  std::weak_ptr<asio::io_context> ioc;
  // Server thread only.
  bool opened = false;
  // Each timer belongs to the session waiting on it, so an entry may have expired by the time the
  // gate opens.
  std::vector<std::weak_ptr<asio::steady_timer>> waiters;
};

void Gate::open() {
  if (auto ioc = state_->ioc.lock()) {
    // The state is touched only on the server's thread, so the work is posted there and open()
    // returns without waiting for it. The flag stays set, and later requests pass the gate at
    // once.
    asio::post(*ioc, [s = state_] {
      s->opened = true;
      for (auto& w : s->waiters) {
        if (auto t = w.lock()) t->cancel();
      }
      s->waiters.clear();
    });
  }
}

// --- Server -----------------------------------------------------------------------------------------

struct HttpsServer::Impl {
  struct Route {
    std::string method;
    std::string path;
    bool prefix = false;
    Handler handler;
  };

  HttpsServer& owner;
  ssl::context good{ssl::context::tls_server};
  ssl::context wrong{ssl::context::tls_server};
  std::atomic<bool> wrong_cert{false};

  std::mutex routes_m;
  std::vector<Route> routes;
  std::vector<std::pair<std::string, WebSocketHandler>> websockets;
  Handler fallback;

  std::shared_ptr<asio::io_context> ioc = std::make_shared<asio::io_context>(1);
  std::optional<tcp::acceptor> acceptor{std::in_place, ioc->get_executor()};
  std::thread thread;

  explicit Impl(HttpsServer& o) : owner(o) {}

  // Called in two passes: the first takes the method as it is, the second lets a GET route serve
  // HEAD. "*" fits in either.
  static bool method_fits(const Route& r, std::string_view method, bool head_as_get) {
    if (r.method == "*") return true;
    return head_as_get ? (method == "HEAD" && r.method == "GET") : r.method == method;
  }

  // An exact path beats a prefix, and the longest prefix beats the others: "/a/b/c" goes to
  // "/a/b/" rather than "/a/". Both kinds are tried for the request's own method first, so a HEAD
  // prefix route wins over an exact GET route. The handler is returned as a copy, so it runs
  // without routes_m and may add routes itself.
  Handler pick(const RecordedRequest& rec) {
    std::lock_guard lock(routes_m);
    for (bool head_as_get : {false, true}) {
      for (const auto& r : routes) {
        if (!r.prefix && r.path == rec.path && method_fits(r, rec.method, head_as_get)) return r.handler;
      }
      const Route* best = nullptr;
      for (const auto& r : routes) {
        if (r.prefix && rec.path.starts_with(r.path) && method_fits(r, rec.method, head_as_get) &&
            (!best || r.path.size() > best->path.size())) {
          best = &r;
        }
      }
      if (best) return best->handler;
    }
    if (fallback) return fallback;
    return [](const RecordedRequest&) { return Reply::text("Not Found", 404); };
  }

  Reply answer(const RecordedRequest& rec) {
    Handler h = pick(rec);
    try {
      return h(rec);
    } catch (const std::exception& e) {
      // The message reaches the client as a 500, and the exception doesn't end the session or the
      // server's thread.
      return Reply::text(std::string("test handler threw: ") + e.what(), 500);
    }
  }

  // Counts a request as answered when its reply is done, however the reply ends.
  struct InFlight {
    HttpsServer& owner;
    // Also runs when a suspended session is destroyed at shutdown, so the owner's mutex and
    // counters must still exist then.
    ~InFlight() { owner.answered(); }
  };

  Task<void> pause(std::chrono::milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(tuple_task);
  }

  Task<void> wait_gate(Gate& gate) {
    auto& s = *gate.state();
    if (s.opened) co_return;
    // Set to the farthest time, the timer doesn't fire by itself; the cancel in Gate::open() is
    // what wakes this session, and the loop then sees the flag.
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                      asio::steady_timer::time_point::max());
    s.waiters.push_back(timer);
    while (!s.opened) co_await timer->async_wait(tuple_task);
  }

  // Holds the connection open until the client goes away (or the server stops).
  template <class Stream>
  Task<void> wait_for_client_to_leave(Stream& stream) {
    // Bytes that still arrive are thrown away; only an error or the end of the stream stops the
    // wait.
    char byte;
    for (;;) {
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(&byte, 1), tuple_task);
      if (ec) co_return;
    }
  }

  Task<void> close(tcp::socket& s) {
    boost::system::error_code ec;
    s.shutdown(tcp::socket::shutdown_send, ec);
    s.close(ec);
    co_return;
  }

  Task<void> close(ssl::stream<tcp::socket>& s) {
    // A clean TLS close, so the client sees a short body rather than a broken connection; bounded,
    // as the client need not answer the close.
    auto finished = std::make_shared<bool>(false);
    // After one second the timer closes the socket, which makes a shutdown still waiting for the
    // client fail and return. Flag and timer are shared because the timer's handler can run after
    // this coroutine has ended.
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, std::chrono::seconds(1));
    timer->async_wait([finished, timer, &sock = s.next_layer()](boost::system::error_code ec) {
      if (!ec && !*finished) {
        boost::system::error_code ignored;
        sock.close(ignored);
      }
    });
    co_await s.async_shutdown(tuple_task);
    *finished = true;
    // If the timer has just expired, its handler is already queued without an error and the cancel
    // comes too late; the flag then keeps it from touching the socket.
    timer->cancel();
    boost::system::error_code ec;
    s.next_layer().close(ec);
  }

  static std::string head_text(const Reply& reply, bool keep_alive) {
    auto reason = http::obsolete_reason(http::int_to_status(reply.status));
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + std::string(reason) + "\r\n";
    for (const auto& [n, v] : reply.headers) head += n + ": " + v + "\r\n";
    // The length is that of the whole body, even when less of it is sent, unless the reply brings
    // its own length or transfer encoding. Replies with status 1xx, 204 and 304 carry no body in
    // HTTP, so they get no length.
    if (!find_header(reply.headers, "Content-Length") && !find_header(reply.headers, "Transfer-Encoding") &&
        !(reply.status >= 100 && reply.status < 200) && reply.status != 204 && reply.status != 304) {
      head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    }
    if (!keep_alive) head += "Connection: close\r\n";
    return head + "\r\n";
  }

  // Sends the reply with its faults; false when the connection must not carry another request.
  template <class Stream>
  Task<bool> send_reply(Stream& stream, const RecordedRequest& rec, const Reply& reply, bool keep_alive) {
    // Delay and gate come before the faults, so a dropped reply with a delay drops the connection
    // only after it.
    if (reply.delay_before) co_await pause(*reply.delay_before);
    if (reply.gate) co_await wait_gate(*reply.gate);
    if (reply.drop) {
      boost::system::error_code ec;
      // Closes the TCP socket directly, so a TLS client sees the connection break off without a
      // TLS close.
      raw_socket(stream).close(ec);
      co_return false;
    }
    if (reply.stall_before_head) {
      co_await wait_for_client_to_leave(stream);
      co_return false;
    }
    bool faulty = reply.stall_after_bytes || reply.cut_after_bytes;
    // After a shortened body the client still expects the missing bytes, so the connection can't
    // carry another reply and the head says so.
    keep_alive = keep_alive && !faulty;
    std::string head = head_text(reply, keep_alive);
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(head), tuple_task);
    if (ec) co_return false;

    // The head keeps the length that GET would give, while no body follows.
    std::string_view body = rec.method == "HEAD" ? std::string_view() : std::string_view(reply.body);
    // The smaller limit counts: of 100 bytes with a stall after 30 and a cut after 50, 30 go out.
    // The stall is checked first below, so the connection is then held and not closed.
    std::size_t limit = body.size();
    if (reply.stall_after_bytes) limit = std::min(limit, *reply.stall_after_bytes);
    if (reply.cut_after_bytes) limit = std::min(limit, *reply.cut_after_bytes);
    // Without dripping, the whole body up to the limit is one piece.
    std::size_t piece = reply.drip_bytes > 0 ? reply.drip_bytes : std::max<std::size_t>(limit, 1);
    for (std::size_t sent = 0; sent < limit;) {
      if (sent > 0 && reply.drip_interval.count() > 0) co_await pause(reply.drip_interval);
      std::size_t len = std::min(piece, limit - sent);
      auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(body.data() + sent, len), tuple_task);
      if (wec) co_return false;
      sent += len;
    }
    if (reply.stall_after_bytes) {
      co_await wait_for_client_to_leave(stream);
      co_return false;
    }
    if (reply.cut_after_bytes) {
      co_await close(stream);
      co_return false;
    }
    co_return keep_alive;
  }

  // Only the exact path counts. A null handler makes serve() treat the upgrade request as an
  // ordinary one.
  WebSocketHandler pick_websocket(const std::string& path) {
    std::lock_guard lock(routes_m);
    for (const auto& [p, h] : websockets) {
      if (p == path) return h;
    }
    return nullptr;
  }

  // Accepts the upgrade, sends the handler's messages and holds the connection until the client
  // leaves.
  template <class Stream>
  Task<void> serve_websocket(Stream& stream, const http::request<http::string_body>& req,
                             std::vector<std::string> messages) {
    // Wraps the stream by reference; serve() goes on owning the connection.
    websocket::stream<Stream&> ws(stream);
    auto [aec] = co_await ws.async_accept(req, tuple_task);
    // Reported once the handshake is over, whether it worked or not, so an open WebSocket doesn't
    // count as a request in flight.
    owner.answered();
    if (aec) co_return;
    ws.text(true);
    for (const auto& m : messages) {
      auto [wec, wn] = co_await ws.async_write(asio::buffer(m), tuple_task);
      if (wec) co_return;
    }
    boost::beast::flat_buffer in;
    // Messages from the client are dropped, but the reading has to go on: Beast answers pings and
    // notices a close only while a read is running.
    for (;;) {
      auto [rec, rn] = co_await ws.async_read(in, tuple_task);
      if (rec) co_return;
      in.consume(in.size());
    }
  }

  template <class Stream>
  Task<void> serve(Stream& stream, std::uint64_t connection) {
    // Kept across requests, because one read may already take in the beginning of the next
    // request.
    boost::beast::flat_buffer buffer;
    for (;;) {
      // A parser serves a single message, so each request gets a new one. The limits are 1 GiB for
      // the body and 64 KiB for the header.
      http::request_parser<http::string_body> parser;
      parser.body_limit(std::uint64_t(1) << 30);
      parser.header_limit(64 * 1024);
      // The header is read on its own because a client that sends "Expect: 100-continue" may hold
      // its body back until it gets the interim reply below.
      auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, tuple_task);
      if (hec) co_return;
      auto expect = parser.get()[http::field::expect];
      if (core::ascii_iequals(expect, "100-continue")) {
        static const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [cec, cn] = co_await asio::async_write(stream, asio::buffer(cont), tuple_task);
        if (cec) co_return;
      }
      // A request without a body is complete once its header has been read, and a second read is
      // not wanted.
      if (!parser.is_done()) {
        auto [bec, bn] = co_await http::async_read(stream, buffer, parser, tuple_task);
        if (bec) co_return;
      }
      const auto& req = parser.get();
      RecordedRequest rec;
      rec.method = std::string(req.method_string());
      rec.target = std::string(req.target());
      // "/a?b=c" splits into the path "/a" and the query "b=c". Without a question mark the path
      // is the whole target; nothing is percent-decoded.
      auto q = rec.target.find('?');
      rec.path = rec.target.substr(0, q);
      if (q != std::string::npos) rec.query = rec.target.substr(q + 1);
      for (const auto& f : req) rec.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      rec.body = req.body();
      rec.connection = connection;
      bool keep_alive = req.keep_alive();

      // Recorded before the handler runs, so a test can see a request whose reply is still held.
      // Each note() needs one answered(), which comes from InFlight or from serve_websocket().
      owner.note(rec);
      if (websocket::is_upgrade(req)) {
        if (auto ws = pick_websocket(rec.path)) {
          // Stays empty when the handler refuses or throws, and both end in the 401 below.
          std::optional<std::vector<std::string>> messages;
          try {
            messages = ws(rec);
          } catch (const std::exception&) {
          }
          if (messages) {
            co_await serve_websocket(stream, req, std::move(*messages));
            co_return;
          }
          InFlight counted{owner};
          co_await send_reply(stream, rec, Reply::text("Unauthorized", 401), false);
          if (raw_socket(stream).is_open()) co_await close(stream);
          co_return;
        }
      }
      bool again;
      {
        // The inner block reports the request as answered before the connection is closed or waits
        // for its next request.
        InFlight counted{owner};
        Reply reply = answer(rec);
        again = co_await send_reply(stream, rec, reply, keep_alive);
      }
      if (!again) {
        // A dropped or cut reply has closed the socket already, so it is closed here only if still
        // open.
        if (raw_socket(stream).is_open()) co_await close(stream);
        co_return;
      }
    }
  }

  Task<void> plain_session(tcp::socket socket, std::uint64_t connection) { co_await serve(socket, connection); }

  Task<void> tls_session(tcp::socket socket, std::uint64_t connection) {
    // The certificate is chosen as the connection starts, so use_wrong_certificate() affects new
    // connections and leaves open ones as they are.
    ssl::stream<tcp::socket> stream(std::move(socket), wrong_cert.load() ? wrong : good);
    auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, tuple_task);
    if (ec) co_return;
    co_await serve(stream, connection);
  }

  // A TLS client speaks first with a handshake record (0x16); anything else is plain HTTP.
  Task<void> sniffed_session(tcp::socket socket, std::uint64_t connection) {
    auto [wec] = co_await socket.async_wait(tcp::socket::wait_read, tuple_task);
    if (wec) co_return;
    unsigned char first = 0;
    boost::system::error_code ec;
    // Peeking leaves the byte in the socket, where the TLS handshake or the HTTP parser still
    // needs it.
    std::size_t n = socket.receive(asio::buffer(&first, 1), tcp::socket::message_peek, ec);
    if (ec || n == 0) co_return;
    if (first == 0x16) {
      co_await tls_session(std::move(socket), connection);
    } else {
      co_await plain_session(std::move(socket), connection);
    }
  }

  Task<void> accept_loop(bool tls, bool plain_too) {
    for (;;) {
      auto [ec, socket] = co_await acceptor->async_accept(tuple_task);
      if (ec) {
        // A closed acceptor or an aborted accept ends the loop; another error costs only that one
        // attempt.
        if (!acceptor->is_open() || ec == asio::error::operation_aborted) co_return;
        continue;
      }
      // Every request of a connection is recorded with this number, so a test can tell whether a
      // client reused its connection.
      auto id = ++owner.connections_;
      // Heads and bodies go out in separate writes; don't let them wait for each other's ACK.
      boost::system::error_code nodelay_ec;
      socket.set_option(tcp::no_delay(true), nodelay_ec);
      // The sessions belong to the server's io_context: destroying it ends them.
      if (tls && plain_too) {
        asio::co_spawn(ioc->get_executor(), sniffed_session(std::move(socket), id), asio::detached);
      } else if (tls) {
        asio::co_spawn(ioc->get_executor(), tls_session(std::move(socket), id), asio::detached);
      } else {
        asio::co_spawn(ioc->get_executor(), plain_session(std::move(socket), id), asio::detached);
      }
    }
  }
};

// Binding and listening happen on the calling thread, so a port that can't be bound throws here,
// and clients can connect as soon as the constructor returns.
HttpsServer::HttpsServer(ServerOptions options) : options_(options), impl_(std::make_unique<Impl>(*this)) {
  configure(impl_->good, test_pki());
  configure(impl_->wrong, other_pki());
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), options_.port);
  auto& acceptor = *impl_->acceptor;
  acceptor.open(ep.protocol());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(ep);
  acceptor.listen(asio::socket_base::max_listen_connections);
  // Read back from the socket, because port 0 lets the system choose a free one.
  port_ = acceptor.local_endpoint().port();
  asio::co_spawn(impl_->ioc->get_executor(), impl_->accept_loop(options_.tls, options_.plain_too), asio::detached);
  impl_->thread = std::thread([ioc = impl_->ioc] { ioc->run(); });
}

HttpsServer::~HttpsServer() {
  // Lets run() return once the handler it is in has finished; the join then makes sure nothing
  // uses the sessions while they are destroyed.
  impl_->ioc->stop();
  impl_->thread.join();
  // Everything bound to the io_context goes before it: the acceptor, then (as the io_context is
  // destroyed) the suspended sessions with their connections, while the routes and TLS contexts
  // they use are still here.
  impl_->acceptor.reset();
  impl_->ioc.reset();
}

// May be called while the server runs and counts from the next request on. Of two equal routes the
// first one added wins, so adding one again doesn't replace it.
void HttpsServer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->routes_m);
  impl_->routes.push_back({std::move(method), std::move(path), false, std::move(handler)});
}

void HttpsServer::route(std::string method, std::string path, Reply reply) {
  // Every request gets its own copy of the reply, but the copies share a gate, which holds or
  // frees them together.
  route(std::move(method), std::move(path), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void HttpsServer::route_prefix(std::string method, std::string prefix, Handler handler) {
  std::lock_guard lock(impl_->routes_m);
  impl_->routes.push_back({std::move(method), std::move(prefix), true, std::move(handler)});
}

void HttpsServer::websocket(std::string path, WebSocketHandler handler) {
  std::lock_guard lock(impl_->routes_m);
  impl_->websockets.emplace_back(std::move(path), std::move(handler));
}

void HttpsServer::fallback(Handler handler) {
  std::lock_guard lock(impl_->routes_m);
  impl_->fallback = std::move(handler);
}

void HttpsServer::use_wrong_certificate(bool on) { impl_->wrong_cert = on; }

std::shared_ptr<Gate> HttpsServer::make_gate() {
  auto state = std::make_shared<Gate::State>();
  state->ioc = impl_->ioc;
  return std::make_shared<Gate>(std::move(state));
}

std::string HttpsServer::endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

std::string HttpsServer::url(std::string_view path) const {
  return std::string(options_.tls ? "https://" : "http://") + endpoint() + std::string(path);
}

std::string HttpsServer::plain_url(std::string_view path) const {
  return "http://" + endpoint() + std::string(path);
}

std::string HttpsServer::localhost_url(std::string_view path) const {
  return std::string(options_.tls ? "https://" : "http://") + "localhost:" + std::to_string(port_) +
         std::string(path);
}

std::vector<RecordedRequest> HttpsServer::requests() const {
  std::lock_guard lock(m_);
  return requests_;
}

std::size_t HttpsServer::request_count() const {
  std::lock_guard lock(m_);
  return requests_.size();
}

// Leaves the in-flight counters alone; the request counts start from zero again.
void HttpsServer::clear_requests() {
  std::lock_guard lock(m_);
  requests_.clear();
}

// n is the total since the last clear_requests(), not the number of further requests. False means
// the deadline passed first.
bool HttpsServer::wait_for_requests(std::size_t n, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, deadline, [&] { return requests_.size() >= n; });
}

// Looks at the requests open at this moment; those already answered don't count.
bool HttpsServer::wait_for_in_flight(std::size_t n, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, deadline, [&] { return in_flight_.load() >= n; });
}

void HttpsServer::note(const RecordedRequest& r) {
  {
    std::lock_guard lock(m_);
    requests_.push_back(r);
    auto now = ++in_flight_;
    // Keeps the highest number of requests that were open at the same time.
    if (now > max_in_flight_) max_in_flight_ = now;
  }
  cv_.notify_all();
}

void HttpsServer::answered() {
  {
    // The counter changes under the mutex, so a waiter can't miss the notice between its check and
    // its sleep.
    std::lock_guard lock(m_);
    --in_flight_;
  }
  cv_.notify_all();
}

}  // namespace test_support
