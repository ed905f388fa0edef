#include "peers.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/log.hpp"
#include "core/text.hpp"
#include "pelrox/tcp.hpp"
#include "pelrox/tls.hpp"
#include "test_support/run_task.hpp"

extern char** environ;

namespace peers {
namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void must(const ProgramResult& r, const std::string& what) {
  if (r.exit_code != 0) throw std::runtime_error(what + " failed: " + r.err);
}

Ca make_ca(const std::string& name) {
  static TestDir root;  // lives for the whole test program
  Ca ca;
  std::string folder = name;
  for (auto& c : folder) c = c == ' ' ? '-' : c;  // paths go unquoted into server configurations
  ca.dir = root.path() / folder;
  std::filesystem::create_directories(ca.dir);
  auto p = [&](const char* f) { return (ca.dir / f).string(); };
  must(run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", p("ca.key"), "-out", p("ca.pem"), "-days", "2", "-subj", "/CN=" + name,
                    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}),
       "CA");
  must(run_program({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    p("server.key"), "-out", p("server.csr"), "-subj", "/CN=localhost"}),
       "server key");
  {
    std::ofstream ext(p("ext.cnf"));
    ext << "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
  }
  must(run_program({"openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
                    "-CAcreateserial", "-out", p("server.pem"), "-days", "2", "-extfile", p("ext.cnf")}),
       "server certificate");
  ca.ca_pem = p("ca.pem");
  ca.server_pem = p("server.pem");
  ca.server_key = p("server.key");
  ca.ca_text = read_text(ca.ca_pem);
  return ca;
}

// Quiet standard output and capture the proxy's records before any test runs.
struct Setup {
  Setup() {
    core::log::set_stdout_enabled(false);
    LogCapture::instance();
  }
} setup;

}  // namespace

ProgramResult run_program(const std::vector<std::string>& argv, std::chrono::milliseconds deadline,
                          const std::string& input) {
  int out[2], err[2], in[2];
  if (pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC) || pipe2(in, O_CLOEXEC)) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  close(err[1]);
  close(in[0]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    close(in[1]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  ProgramResult r;
  auto end = Clock::now() + deadline;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  bool killed = false;
  while (open_fds > 0) {
    int n = poll(fds, 2, remaining_ms(end));
    if (n == 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      auto got = read(fds[i].fd, buf, sizeof buf);
      if (got <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exit_code = killed ? -1 : (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return r;
}

const Ca& trusted_ca() {
  static const Ca ca = [] {
    auto c = make_ca("Tervane Test CA");
    if (!pelrox::testing::trust_extra_ca_pem(c.ca_text)) throw std::runtime_error("test CA not accepted");
    return c;
  }();
  return ca;
}

const Ca& untrusted_ca() {
  static const Ca ca = make_ca("Untrusted Test CA");
  return ca;
}

// ---- outside programs ----

Process::Process(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  pid_ = pid;
}

bool Process::running() {
  int status = 0;
  if (pid_ < 0) return false;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

Process::~Process() {
  if (pid_ < 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

namespace {

// A port nothing listens on right now (bound and let go); only for programs that cannot be
// handed port 0 and tell which port they got.
std::uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

bool accepts(std::uint16_t port) {
  asio::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  return !ec;
}

}  // namespace

Nginx::Nginx(const Ca& ca, const std::vector<std::pair<std::string, std::string>>& files) {
  auto d = dir_.path();
  std::filesystem::create_directories(d / "www");
  for (auto& [name, content] : files) std::ofstream(d / "www" / name, std::ios::binary) << content;
  port_ = free_port();
  std::ofstream conf(d / "nginx.conf");
  conf << "worker_processes 1;\npid " << (d / "nginx.pid").string() << ";\nerror_log " << (d / "error.log").string()
       << " warn;\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n"
       << "  client_body_temp_path " << (d / "body").string() << ";\n  proxy_temp_path " << (d / "proxy").string()
       << ";\n  fastcgi_temp_path " << (d / "fcgi").string() << ";\n  uwsgi_temp_path " << (d / "uwsgi").string()
       << ";\n  scgi_temp_path " << (d / "scgi").string() << ";\n  server {\n    listen 127.0.0.1:" << port_
       << " ssl;\n    ssl_certificate " << ca.server_pem.string() << ";\n    ssl_certificate_key "
       << ca.server_key.string() << ";\n    root " << (d / "www").string()
       << ";\n    location = /host { default_type text/plain; return 200 \"$http_host\"; }\n"
       << "    location = /reused { default_type text/plain; return 200 \"$ssl_session_reused\"; }\n  }\n}\n";
  conf.close();
  process_.emplace(std::vector<std::string>{"nginx", "-e", (d / "error.log").string(), "-p", d.string(), "-c",
                                            (d / "nginx.conf").string(), "-g", "daemon off;"});
  auto end = Clock::now() + 10s;
  while (!accepts(port_)) {
    if (!process_->running() || Clock::now() > end)
      throw std::runtime_error("nginx did not start: " + read_text(d / "error.log"));
    std::this_thread::yield();
  }
}

// ---- TLS origin ----

TlsOrigin::TlsOrigin(const Ca& ca, asio::ip::address bind) : ctx_(asio::ssl::context::tls_server) {
  ctx_.use_certificate_chain_file(ca.server_pem.string());
  ctx_.use_private_key_file(ca.server_key.string(), asio::ssl::context::pem);
  acceptor_.emplace(io_, tcp::endpoint(bind, 0));
  port_ = acceptor_->local_endpoint().port();
  asio::co_spawn(io_, serve(*acceptor_), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

TlsOrigin::~TlsOrigin() {
  io_.stop();
  thread_.join();
}

std::vector<std::string> TlsOrigin::requests() {
  std::lock_guard lock(m_);
  return requests_;
}

bool TlsOrigin::wait_for_requests(std::size_t n, std::chrono::milliseconds deadline) {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, deadline, [&] { return requests_.size() >= n; });
}

core::Task<void> TlsOrigin::serve(tcp::acceptor& acceptor) {
  for (;;) {
    auto [ec, s] = co_await acceptor.async_accept(asio::as_tuple(core::use_task));
    if (ec) co_return;
    asio::co_spawn(io_, session(std::move(s)), asio::detached);
  }
}

core::Task<void> TlsOrigin::session(tcp::socket sock) {
  asio::ssl::stream<tcp::socket> s(std::move(sock), ctx_);
  auto [hec] = co_await s.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(core::use_task));
  if (hec) co_return;
  if (never_read) {
    // Held open until the origin goes.
    asio::steady_timer hold(io_, asio::steady_timer::time_point::max());
    (void)co_await hold.async_wait(asio::as_tuple(core::use_task));
    co_return;
  }
  std::string buf;
  auto [rec, n] = co_await asio::async_read_until(s, asio::dynamic_buffer(buf), "\r\n\r\n", asio::as_tuple(core::use_task));
  if (rec) co_return;
  std::string head = buf.substr(0, n);
  const std::string lower = core::ascii_lowered(head);
  std::size_t body_len = 0;
  if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) body_len = std::stoul(head.substr(at + 17));
  if (buf.size() < n + body_len) {
    auto [bec, m] = co_await asio::async_read(s, asio::dynamic_buffer(buf), asio::transfer_exactly(n + body_len - buf.size()),
                                              asio::as_tuple(core::use_task));
    (void)m;
    if (bec) co_return;
  }
  {
    std::lock_guard lock(m_);
    requests_.push_back(buf.substr(0, n + body_len));
  }
  cv_.notify_all();
  std::string reply = response;
  if (cut) {
    auto [wec, w] = co_await asio::async_write(s, asio::buffer(reply.data(), reply.size() / 2), asio::as_tuple(core::use_task));
    (void)wec, (void)w;
    boost::system::error_code ec;
    s.next_layer().set_option(asio::socket_base::linger(true, 0), ec);
    s.next_layer().close(ec);
    co_return;
  }
  auto [wec, w] = co_await asio::async_write(s, asio::buffer(reply), asio::as_tuple(core::use_task));
  (void)w;
  if (wec) co_return;
  if (no_close_notify) {
    boost::system::error_code ec;
    s.next_layer().close(ec);
    co_return;
  }
  auto [sec] = co_await s.async_shutdown(asio::as_tuple(core::use_task));
  (void)sec;
}

// ---- echo server ----

EchoServer::EchoServer(asio::ip::address bind) {
  acceptor_.emplace(io_, tcp::endpoint(bind, 0));
  port_ = acceptor_->local_endpoint().port();
  asio::co_spawn(io_, serve(), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

EchoServer::~EchoServer() {
  io_.stop();
  thread_.join();
}

core::Task<void> EchoServer::serve() {
  for (;;) {
    auto [ec, s] = co_await acceptor_->async_accept(asio::as_tuple(core::use_task));
    if (ec) co_return;
    ++accepted;
    asio::co_spawn(io_, session(std::move(s)), asio::detached);
  }
}

core::Task<void> EchoServer::session(tcp::socket s) {
  std::vector<char> buf(65536);
  for (;;) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), asio::as_tuple(core::use_task));
    if (ec) break;
    auto [wec, w] = co_await asio::async_write(s, asio::buffer(buf.data(), n), asio::as_tuple(core::use_task));
    (void)w;
    if (wec) co_return;
  }
  boost::system::error_code ec;
  s.shutdown(tcp::socket::shutdown_send, ec);
}

// ---- proxy ----

pelrox::ProxyConfig Proxy::default_config() {
  auto c = pelrox::new_proxy_config();
  c.timeout = 2s;
  return c;
}

Proxy::Proxy(pelrox::ProxyConfig config) {
  tcp::acceptor acceptor(runtime_.executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  port_ = acceptor.local_endpoint().port();
  listeners_.spawn(pelrox::run_proxy_listener(std::move(acceptor), std::move(config), connections_));
}

void Proxy::stop_listener() {
  listeners_.cancel();
  test_support::run_task(runtime_.executor(), listeners_.wait(), 10s);
}

Proxy::~Proxy() {
  try {
    stop_listener();
    connections_.cancel();
    test_support::run_task(runtime_.executor(), connections_.wait(), 10s);
  } catch (...) {
  }
}

// ---- log capture ----

std::shared_ptr<LogCapture> LogCapture::instance() {
  static std::shared_ptr<LogCapture> capture = [] {
    auto c = std::make_shared<LogCapture>();
    for (auto t : {"pelrox::proxy::tcp", "pelrox::proxy::socks5", "pelrox::proxy::http", "pelrox::proxy::forward"})
      core::log::get(t)->sinks().push_back(c);
    return c;
  }();
  return capture;
}

void LogCapture::sink_it_(const spdlog::details::log_msg& msg) {
  std::string line = "[" + std::string(msg.logger_name.data(), msg.logger_name.size()) + "] " +
                     std::string(msg.payload.data(), msg.payload.size());
  lines_.push_back(std::move(line));
  cv_.notify_all();
}

bool LogCapture::wait_for(const std::string& needle, std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, deadline, [&] {
    for (auto& l : lines_)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  });
}

bool LogCapture::contains(const std::string& needle) {
  std::lock_guard lock(mutex_);
  for (auto& l : lines_)
    if (l.find(needle) != std::string::npos) return true;
  return false;
}

std::vector<std::string> LogCapture::lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

// ---- client ----

Client::Client(std::uint16_t port, const std::string& host) : socket_(io_) {
  socket_.connect(tcp::endpoint(asio::ip::make_address(host), port));
  socket_.set_option(tcp::no_delay(true));
}

// A peer that gives up early may reset the connection mid-send; what arrived is what the test reads.
void Client::send(std::string_view b) {
  boost::system::error_code ec;
  asio::write(socket_, asio::buffer(b.data(), b.size()), ec);
}
void Client::send(std::initializer_list<int> b) { send(bytes(b)); }
void Client::shutdown_send() {
  boost::system::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
}

std::string Client::read_n(std::size_t want, std::chrono::milliseconds deadline) {
  std::string got;
  auto end = Clock::now() + deadline;
  int fd = socket_.native_handle();
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, remaining_ms(end)) <= 0) break;
    char buf[65536];
    auto n = recv(fd, buf, std::min(sizeof buf, want - got.size()), 0);
    if (n == 0) {
      closed_ = true;
      break;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ECONNRESET) reset_ = true;
      break;
    }
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

std::string Client::read_to_end(std::chrono::milliseconds deadline) {
  return read_n(std::numeric_limits<std::size_t>::max(), deadline);
}

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s += static_cast<char>(x);
  return s;
}

std::string hex(std::string_view s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// ---- one dispatch ----

DispatchRun::DispatchRun(pelrox::ProxyConfig config) {
  asio::io_context io;
  tcp::acceptor acceptor(runtime_.executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  client_.emplace(acceptor.local_endpoint().port());
  tcp::endpoint peer;
  tcp::socket server = acceptor.accept(peer);
  asio::co_spawn(asio::make_strand(runtime_.executor()),
                 pelrox::dispatch_proxy_protocol(std::move(server), peer, std::move(config)),
                 [this](std::exception_ptr e, std::expected<void, pelrox::DispatchError> r) {
                   std::lock_guard lock(m_);
                   outcome_ = e ? std::string("exception") : (r ? std::string() : r.error().text());
                   cv_.notify_all();
                 });
}

std::string DispatchRun::result(std::chrono::milliseconds deadline) {
  std::unique_lock lock(m_);
  if (!cv_.wait_for(lock, deadline, [&] { return outcome_.has_value(); })) return "<dispatch still running>";
  return *outcome_;
}

DispatchRun::~DispatchRun() {
  boost::system::error_code ec;
  client_->socket().close(ec);
  (void)result(10s);
}

}  // namespace peers
