/*
 * Runs a real nginx for a test, serving HTTPS on a loopback port with its configuration, key, logs
 * and temporary files under dir_. The constructor writes the certificate files and tries up to
 * five ports through start_on, which writes the configuration, forks nginx and waits for its pid
 * file, its end or a ten-second deadline. pid_ and port_ are set only when a start succeeds, so
 * stop, which the destructor calls, signals only a child that came up. A failed attempt reaps its
 * own child and leaves the reason for the constructor's exception.
 */
#include "test_support/nginx.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <cstring>
#include <vector>

#include "test_support/test_pki.hpp"

extern char** environ;

namespace test_support {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void write_text(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("nginx test: cannot write " + p.string());
}

// A file that is missing reads as empty text, so the failure paths can ask for logs that nginx
// never got to write.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

fs::path nginx_program() {
  for (const char* p : {"/usr/sbin/nginx", "/usr/local/sbin/nginx"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  throw std::runtime_error("nginx test: nginx is not installed (scripts/setup installs it)");
}

// A loopback port that was free a moment ago: the system picks it for a socket we close again.
std::uint16_t free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("nginx test: socket failed");
  // The port stays 0 here, which makes bind choose a free one; getsockname then reads back which
  // it was.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("nginx test: cannot bind to 127.0.0.1");
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

// Closes its descriptor at the end of the scope, also when an exception leaves it. A copy would
// close the same descriptor twice, so pass these by reference.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Nginx::Nginx(fs::path root, std::string server_directives)
    : root_(fs::absolute(std::move(root))), directives_(std::move(server_directives)) {
  const auto& pki = test_pki();
  write_text(dir_.path() / "cert.pem", pki.server_cert_pem);
  write_text(dir_.path() / "key.pem", pki.server_key_pem);
  fs::permissions(dir_.path() / "key.pem", fs::perms::owner_read | fs::perms::owner_write);
  // These directories must exist before the start: nginx does not create the parents of its log
  // and temporary paths, and the child opens logs/stdout.log itself.
  fs::create_directories(dir_.path() / "logs");
  fs::create_directories(dir_.path() / "tmp");
  std::string why;
  // Another program may take the port between our probe and nginx's bind: then try another.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (start_on(free_loopback_port(), why)) return;
  }
  throw std::runtime_error("nginx test: nginx did not start: " + why);
}

Nginx::~Nginx() { stop(); }

std::string Nginx::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string Nginx::error_log() const { return read_text(dir_.path() / "logs" / "error.log"); }

bool Nginx::start_on(std::uint16_t port, std::string& why) {
  const fs::path d = dir_.path();
  const std::string ds = d.string();
  // With no daemon and no master process, the forked child is itself the server, so its pid is the
  // one to signal and to wait for.
  std::string conf =
      "daemon off;\n"
      "master_process off;\n"
      "worker_processes 1;\n"
      "pid " + ds + "/nginx.pid;\n"
      "error_log " + ds + "/logs/error.log info;\n"
      "events { worker_connections 256; }\n"
      "http {\n"
      "  access_log " + ds + "/logs/access.log;\n"
      "  client_body_temp_path " + ds + "/tmp/body;\n"
      "  proxy_temp_path " + ds + "/tmp/proxy;\n"
      "  fastcgi_temp_path " + ds + "/tmp/fastcgi;\n"
      "  uwsgi_temp_path " + ds + "/tmp/uwsgi;\n"
      "  scgi_temp_path " + ds + "/tmp/scgi;\n"
      "  types { text/plain txt; application/json json; text/html html; }\n"
      "  default_type application/octet-stream;\n"
      "  server {\n"
      "    listen 127.0.0.1:" + std::to_string(port) + " ssl;\n"
      "    server_name localhost;\n"
      "    ssl_certificate " + ds + "/cert.pem;\n"
      "    ssl_certificate_key " + ds + "/key.pem;\n"
      "    root " + root_.string() + ";\n"
      "    " + directives_ + "\n"
      "  }\n"
      "}\n";
  write_text(d / "nginx.conf", conf);

  const std::string program = nginx_program().string();
  // argv points into these strings, so args must not change once argv is filled. The -e option
  // sends errors to the log even before the configuration has been read.
  std::vector<std::string> args = {program, "-p", ds + "/", "-c", ds + "/nginx.conf", "-e", ds + "/logs/error.log"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // nginx writes its pid file once its socket listens: wait for that file, or for nginx to end.
  fs::remove(d / "nginx.pid");
  // The watch is in place before the fork, so a pid file written very early still wakes the poll
  // below. The old file is removed first, or one left by an earlier attempt would look like
  // success.
  Fd watch{::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)};
  if (watch.fd < 0 || ::inotify_add_watch(watch.fd, ds.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    throw std::runtime_error("nginx test: inotify failed");
  }

  // fork and exec rather than posix_spawn, so that nginx is told to stop should this test process
  // die before it can stop nginx itself. Between fork and exec only async-signal-safe calls.
  const std::string out = ds + "/logs/stdout.log";
  // Taken before the fork, so the child can tell whether its parent died before prctl took effect;
  // in that case no death signal would come and it exits by itself.
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("nginx test: cannot start nginx: " + std::string(std::strerror(errno)));
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    int in = ::open("/dev/null", O_RDONLY);
    int log = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in < 0 || log < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::execve(program.c_str(), argv.data(), environ);
    ::_exit(127);
  }
  // A pidfd becomes readable when the process ends, which lets a single poll wait for both the pid
  // file and an early exit.
  Fd exited{static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};
  // The child is already running at this point, so it is killed and reaped before the throw.
  if (exited.fd < 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    throw std::runtime_error("nginx test: pidfd_open failed");
  }

  auto deadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::error_code ec;
    // An empty file means the pid is not written yet. For a missing file file_size returns the
    // largest value, which is above 0, so ec has to be checked as well.
    if (fs::file_size(d / "nginx.pid", ec) > 0 && !ec) {
      pid_ = pid;
      port_ = port;
      return true;
    }
    // The time left is worked out anew in each round, so a stream of file events, such as log
    // writes, cannot push the deadline back.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd fds[2] = {{watch.fd, POLLIN, 0}, {exited.fd, POLLIN, 0}};
    ::poll(fds, 2, static_cast<int>(left));
    // nginx ended before it was ready, for instance because the port was taken. Returning false
    // lets the constructor try another port.
    if (fds[1].revents & POLLIN) {
      ::waitpid(pid, nullptr, 0);
      why = read_text(d / "logs" / "stdout.log") + error_log();
      return false;
    }
    // Empties the event queue, whose contents do not matter; left unread, it would make the next
    // poll return at once. The descriptor is non-blocking, so the read fails when nothing is left.
    char events[4096];
    while (::read(watch.fd, events, sizeof events) > 0) {
    }
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  why = "it did not start listening within 10 seconds: " + error_log();
  return false;
}

void Nginx::stop() {
  // Nothing to do when no start succeeded or stop has already run.
  if (pid_ <= 0) return;
  Fd exited{static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0))};
  ::kill(pid_, SIGTERM);
  // A fast shutdown takes milliseconds; one that hangs is ended hard.
  pollfd fd{exited.fd, POLLIN, 0};
  // Without a pidfd there is nothing to wait on, so the kill follows at once; otherwise nginx gets
  // five seconds. An extra signal is harmless, since the pid stays reserved until waitpid reaps
  // the child.
  if (exited.fd < 0 || ::poll(&fd, 1, 5000) <= 0) ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace test_support
