#pragma once
// Test peers on loopback: a throwaway CA made with the openssl program, an in-process TLS origin,
// a plain TCP echo server, the proxy itself on port 0, outside programs (curl) with a deadline,
// and a capture of the proxy's log records.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/async.hpp"
#include "core/task_group.hpp"
#include "pelrox/config.hpp"
#include "pelrox/errors.hpp"
#include "test_support/test_dir.hpp"

namespace peers {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

struct ProgramResult {
  int exit_code = -1;  // -1: killed at the deadline
  std::string out, err;
};
ProgramResult run_program(const std::vector<std::string>& argv, std::chrono::milliseconds deadline = 20s,
                          const std::string& input = {});

// A CA and a server certificate for localhost, 127.0.0.1 and ::1.
struct Ca {
  std::filesystem::path dir, ca_pem, server_pem, server_key;
  std::string ca_text;
};
// Made once per test program; `trusted` is added to the proxy's trust through the test hook.
const Ca& trusted_ca();
const Ca& untrusted_ca();

// A long-running outside program, ended (SIGTERM, then waited for) with the object.
class Process {
 public:
  explicit Process(const std::vector<std::string>& argv);
  ~Process();
  bool running();

 private:
  int pid_ = -1;
};

// Debian's nginx as an HTTPS origin on a free loopback port, serving `files` from a temporary
// folder; "/host" answers with the Host header it received, "/reused" with "r" when the TLS
// session was resumed and "." when not.
class Nginx {
 public:
  Nginx(const Ca& ca, const std::vector<std::pair<std::string, std::string>>& files);
  std::uint16_t port() const { return port_; }

 private:
  TestDir dir_;
  std::uint16_t port_ = 0;
  std::optional<Process> process_;
};

// An HTTPS origin: records every request it receives (head and Content-Length body) and answers
// with `response`; with `cut` set it sends half the response and resets the connection; with
// `no_close_notify` set it closes the TCP connection after the whole response without TLS's
// close_notify, as many servers do; with `never_read` set it completes the TLS handshake and
// then reads nothing.
class TlsOrigin {
 public:
  explicit TlsOrigin(const Ca& ca, asio::ip::address bind = asio::ip::make_address("127.0.0.1"));
  ~TlsOrigin();
  std::uint16_t port() const { return port_; }
  std::vector<std::string> requests();
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds deadline = 10s);
  std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
  std::atomic<bool> cut{false};
  std::atomic<bool> no_close_notify{false};
  std::atomic<bool> never_read{false};

 private:
  core::Task<void> serve(tcp::acceptor& acceptor);
  core::Task<void> session(tcp::socket s);
  asio::io_context io_;
  asio::ssl::context ctx_;
  std::optional<tcp::acceptor> acceptor_;
  std::uint16_t port_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Echoes every byte; closes its side once the client has closed its own (so a half-closing
// client still gets everything back). `hold` keeps the connection silent instead.
class EchoServer {
 public:
  explicit EchoServer(asio::ip::address bind = asio::ip::make_address("127.0.0.1"));
  ~EchoServer();
  std::uint16_t port() const { return port_; }
  std::atomic<int> accepted{0};

 private:
  core::Task<void> serve();
  core::Task<void> session(tcp::socket s);
  asio::io_context io_;
  std::optional<tcp::acceptor> acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// The proxy on 127.0.0.1, port 0, on a runtime of its own.
class Proxy {
 public:
  explicit Proxy(pelrox::ProxyConfig config = default_config());
  ~Proxy();
  static pelrox::ProxyConfig default_config();
  std::uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void stop_listener();
  std::size_t connections() const { return connections_.size(); }
  core::Executor executor() { return runtime_.executor(); }

 private:
  core::Runtime runtime_{4};
  core::TaskGroup listeners_{runtime_.executor()};
  core::TaskGroup connections_{runtime_.executor(), [this] { return runtime_.pinned_executor(); }};
  std::uint16_t port_ = 0;
};

// Every record of the proxy's log targets, kept for the test to look through.
class LogCapture final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  static std::shared_ptr<LogCapture> instance();
  bool wait_for(const std::string& needle, std::chrono::milliseconds deadline = 10s);
  bool contains(const std::string& needle);
  std::vector<std::string> lines();

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
  std::condition_variable_any cv_;
};

// A blocking client socket with a receive deadline.
class Client {
 public:
  explicit Client(std::uint16_t port, const std::string& host = "127.0.0.1");
  void send(std::string_view bytes);
  void send(std::initializer_list<int> bytes);
  void shutdown_send();
  // Reads until the peer closes (or resets); what arrived before that.
  std::string read_to_end(std::chrono::milliseconds deadline = 10s);
  // Reads exactly n bytes, or less when the peer closes first.
  std::string read_n(std::size_t n, std::chrono::milliseconds deadline = 10s);
  bool reset_seen() const { return reset_; }
  bool closed_seen() const { return closed_; }
  tcp::socket& socket() { return socket_; }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  bool reset_ = false, closed_ = false;
};

std::string bytes(std::initializer_list<int> b);
std::string hex(std::string_view s);

// Runs dispatch_proxy_protocol on one accepted connection and hands back its outcome.
class DispatchRun {
 public:
  explicit DispatchRun(pelrox::ProxyConfig config = Proxy::default_config());
  ~DispatchRun();
  Client& client() { return *client_; }
  // The dispatch's error text, or "" on success; waits for it to finish.
  std::string result(std::chrono::milliseconds deadline = 15s);

 private:
  core::Runtime runtime_{2};
  std::optional<Client> client_;
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<std::string> outcome_;
};

}  // namespace peers
