#pragma once
// An in-process HTTPS server for tests (Boost.Beast over asio::ssl), on 127.0.0.1 with a port the
// system picks. It answers the routes a test declares, records every request, and can misbehave on
// demand: any status, a slow drip, a stall, a cut body, a dropped connection, a certificate from a
// CA the client does not trust.
//
//   test_support::HttpsServer server;
//   server.route("GET", "/status", test_support::Reply::json(R"({"player_count":3})"));
//   server.route("POST", "/auth", [](const RecordedRequest& r) { return Reply::text("token"); });
//   auto client = core::http::Client::create(test_support::trusting_test_ca());
//   ... co_await (*client)->get(server.url("/status")) ...
//   server.requests()  // method, target, headers, body of each request, in arrival order
//
// Handlers run on the server's own thread and must not block; use the reply's faults (delay, gate)
// to make a reply wait.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"

namespace test_support {

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;
  std::string query;   // after "?", without it
  core::http::Headers headers;
  std::string body;
  std::uint64_t connection = 0;  // which connection carried it (1, 2, ... in accept order)

  std::optional<std::string> header(std::string_view name) const;
};

// Holds back the replies that wait on it until the test opens it. Made by HttpsServer::make_gate.
class Gate {
 public:
  void open();
  struct State;
  explicit Gate(std::shared_ptr<State> s) : state_(std::move(s)) {}
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

struct Reply {
  unsigned status = 200;
  core::http::Headers headers;  // a Content-Length given here is sent instead of the true one
  std::string body;

  // Faults and pacing, applied in this order.
  std::optional<std::chrono::milliseconds> delay_before;  // wait before answering
  std::shared_ptr<Gate> gate;                             // wait until the gate opens
  bool drop = false;                                      // close the connection without answering
  bool stall_before_head = false;                         // answer nothing, keep the connection open
  std::optional<std::size_t> stall_after_bytes;           // send the head and this many body bytes, then nothing
  std::optional<std::size_t> cut_after_bytes;             // announce the whole body, close after this many bytes
  std::size_t drip_bytes = 0;                             // send the body in pieces of this size ...
  std::chrono::milliseconds drip_interval{0};             // ... with this pause between them

  static Reply text(std::string body, unsigned status = 200);
  static Reply json(std::string body, unsigned status = 200);
  static Reply bytes(std::string body, std::string content_type = "application/octet-stream");
  static Reply status_only(unsigned status);
  static Reply redirect(std::string location, unsigned status = 302);
  static Reply stall();                     // never answers
  static Reply dropped();                   // closes the connection instead of answering

  Reply&& with_header(std::string name, std::string value) &&;
  Reply&& after(std::chrono::milliseconds d) &&;
  Reply&& held_by(std::shared_ptr<Gate> g) &&;
  Reply&& stalled_after(std::size_t body_bytes) &&;
  Reply&& cut_after(std::size_t body_bytes) &&;
  Reply&& dripped(std::size_t piece_bytes, std::chrono::milliseconds interval) &&;
};

using Handler = std::function<Reply(const RecordedRequest&)>;

// The messages a WebSocket route sends, as text, once the handshake is done; it then keeps the
// connection open until the client leaves. nullopt refuses the handshake with 401.
using WebSocketHandler = std::function<std::optional<std::vector<std::string>>(const RecordedRequest&)>;

struct ServerOptions {
  bool tls = true;             // false: plain HTTP on the same routes
  std::uint16_t port = 0;      // on 127.0.0.1; 0: a port the system picks
  bool plain_too = false;      // with tls: a connection that opens without a TLS handshake gets plain HTTP
};

class HttpsServer {
 public:
  explicit HttpsServer(ServerOptions options = {});
  ~HttpsServer();  // stops at once; open connections are closed
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // An exact path (the query is not part of it). Method "*" takes any method; a GET route also
  // answers HEAD (without the body) unless a HEAD route is declared.
  void route(std::string method, std::string path, Handler handler);
  void route(std::string method, std::string path, Reply reply);
  // Every path that begins with the prefix; the longest matching prefix wins; exact routes first.
  void route_prefix(std::string method, std::string prefix, Handler handler);
  // A WebSocket upgrade request for this exact path.
  void websocket(std::string path, WebSocketHandler handler);
  // Anything no route takes; by default a 404.
  void fallback(Handler handler);

  // Connections accepted from now on present a certificate from another CA (other_pki()).
  void use_wrong_certificate(bool on);

  std::shared_ptr<Gate> make_gate();

  std::uint16_t port() const { return port_; }
  std::string endpoint() const;                          // "127.0.0.1:PORT"
  std::string url(std::string_view path = "") const;     // "https://127.0.0.1:PORT" + path
  std::string plain_url(std::string_view path = "") const;  // "http://127.0.0.1:PORT" + path
  std::string localhost_url(std::string_view path = "") const;  // the same with "localhost"

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  void clear_requests();
  // Waits until at least n requests have arrived; false when the deadline passes first.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;

  std::size_t connections_accepted() const { return connections_.load(); }
  // Requests read but not yet fully answered, now and at most so far.
  std::size_t in_flight() const { return in_flight_.load(); }
  std::size_t max_in_flight() const { return max_in_flight_.load(); }
  bool wait_for_in_flight(std::size_t n, std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;

  struct Impl;

 private:
  friend struct Impl;
  void note(const RecordedRequest& r);
  void answered();

  ServerOptions options_;
  std::uint16_t port_ = 0;
  std::atomic<std::size_t> connections_{0};
  std::atomic<std::size_t> in_flight_{0};
  std::atomic<std::size_t> max_in_flight_{0};
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::vector<RecordedRequest> requests_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace test_support
