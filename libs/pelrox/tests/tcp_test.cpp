/*
 * Drives the proxy over loopback sockets and judges it by what a client receives, by a
 * connection's result text and by captured log lines. The dispatch tests run one connection each,
 * while the listener tests start a whole proxy in the test's own process. That shared process
 * matters: both ends of a connection draw on the same descriptor limit, so one test raises the
 * limit first and another lowers it inside a child process.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "peers.hpp"
#include "pelrox/tcp.hpp"

namespace {

using namespace pelrox;
using namespace std::chrono_literals;
using peers::bytes;

class FirstByte : public ::testing::TestWithParam<int> {};

// The client sends one byte and then ends its side, so a protocol that is served fails for lack of
// input, and the prefix of its error shows which handler was chosen.
TEST_P(FirstByte, OnlySocksVersionAndAsciiLettersAreServed) {
  int b = GetParam();
  peers::DispatchRun run;
  run.client().send(std::string(1, static_cast<char>(b)));
  run.client().shutdown_send();
  EXPECT_EQ(run.client().read_to_end(), "");
  bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
  auto r = run.result();
  if (b == 5) EXPECT_EQ(r, "SOCKS5 proxy error: IO error: Connection closed");
  else if (letter) EXPECT_EQ(r, "HTTP proxy error: IO error: Connection closed before line terminator");
  else EXPECT_EQ(r, "Unsupported protocol (first byte: " + byte_text(static_cast<std::uint8_t>(b)) + ")");
}

// The values sit on the edges of the letter ranges: 0x40 and 0x5B enclose A to Z, 0x60 and 0x7B
// enclose a to z. 0xC7 and 0xE1 are 'G' and 'a' with the top bit set, which must not count as
// letters.
INSTANTIATE_TEST_SUITE_P(Bytes, FirstByte,
                         ::testing::Values(0x00, 0x04, 0x05, 0x16, 0x40, 'A', 'G', 'Z', 0x5B, 0x60, 'a', 'c', 'z', 0x7B,
                                           0x80, 0xC7, 0xE1, 0xFF));

TEST(Dispatch, ClientThatClosesAtOnce) {
  peers::DispatchRun run;
  run.client().shutdown_send();
  EXPECT_EQ(run.client().read_to_end(), "");
  EXPECT_EQ(run.result(), "No data received from client");
}

TEST(Dispatch, SilentClientIsDroppedAfterTheHandshakeLimit) {
  auto config = peers::Proxy::default_config();
  config.handshake_timeout = 200ms;
  // Each greeting stalls at another point: before the first byte, after a SOCKS5 method count of 1
  // with no method following, and after a request line whose headers never end.
  for (auto greeting : {std::string(), bytes({5, 1}), std::string("GET / HTTP/1.1\r\n")}) {
    peers::DispatchRun run(config);
    run.client().send(greeting);  // then nothing more
    EXPECT_EQ(run.client().read_to_end(5s), "");
    EXPECT_TRUE(run.client().closed_seen());
    EXPECT_NE(run.result().find("IO error: Timed out waiting for data"), std::string::npos);
  }
}

TEST(Listener, LogsWhereItListensAndEachFailure) {
  peers::Proxy proxy;
  EXPECT_TRUE(peers::LogCapture::instance()->wait_for("TCP proxy listening on 127.0.0.1:" + std::to_string(proxy.port())));
  peers::Client c(proxy.port());
  c.send(bytes({0x16, 3, 1}));
  EXPECT_EQ(c.read_to_end(), "");
  // The client's own port ties the log line to this connection.
  EXPECT_TRUE(peers::LogCapture::instance()->wait_for(
      "Connection error from 127.0.0.1:" + std::to_string(c.socket().local_endpoint().port()) +
      ": Unsupported protocol (first byte: 0x16)"));
}

// Returns a connected descriptor that the caller must close, or -1.
int raw_connect(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends a SOCKS5 greeting and reads the answer: "ok" for 05 00, "closed" when the proxy hung up.
std::string greet(int fd) {
  const char g[3] = {5, 1, 0};
  // Without MSG_NOSIGNAL, sending to a connection the proxy has already reset could end the test
  // process with SIGPIPE.
  if (::send(fd, g, 3, MSG_NOSIGNAL) != 3) return "closed";
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 10000) <= 0) return "silent";
  char r[2];
  // MSG_WAITALL covers a reply that arrives one byte at a time; a hang-up gives fewer than 2
  // bytes.
  auto n = ::recv(fd, r, 2, MSG_WAITALL);
  if (n == 2 && r[0] == 5 && r[1] == 0) return "ok";
  return "closed";
}

TEST(Listener, ConnectionLimitRejectsThe1025th) {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  // Each held connection needs a descriptor at both ends, so twice the limit is the bare minimum.
  // With a limit of 1024 this asks for 4352.
  rlim_t want = 4 * default_connection_limit + 256;
  if (lim.rlim_cur < want) {
    rlimit raised{std::min(want, lim.rlim_max), lim.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    if (raised.rlim_cur < want) GTEST_SKIP() << "descriptor limit too low";
  }
  peers::Proxy proxy;
  std::vector<int> held;
  for (std::size_t i = 0; i < default_connection_limit; ++i) {
    int fd = raw_connect(proxy.port());
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  // A connect can succeed from the kernel's backlog alone. Only an answered greeting proves that
  // the proxy has taken the connection, so all are greeted before the extra one is tried.
  for (int fd : held) ASSERT_EQ(greet(fd), "ok");

  int extra = raw_connect(proxy.port());
  ASSERT_GE(extra, 0);
  EXPECT_EQ(greet(extra), "closed");
  ::close(extra);
  EXPECT_TRUE(peers::LogCapture::instance()->wait_for("Max connections reached, rejecting 127.0.0.1:"));

  // Once one connection ends its permit comes back and a new client is served.
  ::close(held.back());
  held.pop_back();
  std::string outcome;
  auto end = std::chrono::steady_clock::now() + 10s;
  // The proxy notices the closed connection a little later, so refusals are retried for up to 10
  // seconds.
  while (outcome != "ok" && std::chrono::steady_clock::now() < end) {
    int fd = raw_connect(proxy.port());
    outcome = greet(fd);
    if (outcome == "ok") held.push_back(fd);
    else ::close(fd);
  }
  EXPECT_EQ(outcome, "ok");
  for (int fd : held) ::close(fd);
}

// Every descriptor number below the limit in use, the limit just above the highest one open.
std::vector<int> use_up_descriptors() {
  // If the highest open descriptor is 9, the limit becomes 10, and the fillers then take every
  // free number below it until open fails. The limit stays lowered; closing the returned fillers
  // is what frees descriptors again.
  int top = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
    top = std::max(top, std::stoi(e.path().filename().string()));
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  rlimit low{static_cast<rlim_t>(top + 1), lim.rlim_max};
  setrlimit(RLIMIT_NOFILE, &low);
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  return fillers;
}

int connect_socket(int fd, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// Runs in a child process: the test program's own limit stays as it is.
void out_of_descriptors() {
  peers::Proxy proxy;
  // The listener must be up before descriptors run out, or its own start-up would fail. Exit codes
  // from 10 up mark a step that could not be carried out, 1 and 2 a wrong answer to a client.
  if (!peers::LogCapture::instance()->wait_for("TCP proxy listening on")) _exit(10);
  // Made beforehand: connecting needs no new descriptor.
  int refused = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int later = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto fillers = use_up_descriptors();
  if (connect_socket(refused, proxy.port()) != 0) _exit(11);
  // The listener can't keep the client: it is closed at once instead of left waiting.
  if (auto g = greet(refused); g != "closed") {
    std::fprintf(stderr, "client while out of descriptors: %s\n", g.c_str());
    _exit(1);
  }
  if (!peers::LogCapture::instance()->wait_for("Accept error: Too many open files")) _exit(12);
  for (int fd : fillers) ::close(fd);
  // Served again once descriptors are free. A refusal still under way when they came free may
  // take one more waiting client, so a client that is closed tries again, as a real one would.
  if (connect_socket(later, proxy.port()) != 0) _exit(13);
  std::string g = greet(later);
  ::close(later);
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       g == "closed" && std::chrono::steady_clock::now() < end;) {
    int again = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (again < 0 || connect_socket(again, proxy.port()) != 0) _exit(14);
    g = greet(again);
    ::close(again);
  }
  if (g != "ok") {
    std::fprintf(stderr, "client once descriptors are free: %s\n", g.c_str());
    _exit(2);
  }
  // _exit skips destructors and exit handlers, so the running proxy is not torn down in the child.
  _exit(0);
}

TEST(Listener, OutOfDescriptorsTheWaitingClientIsRefused) {
  // The threadsafe style starts the test program afresh for the child instead of only forking a
  // process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(out_of_descriptors(), ::testing::ExitedWithCode(0), "");
}

TEST(Listener, StoppedListenerLeavesRelaysRunning) {
  peers::EchoServer echo;
  peers::Proxy proxy;
  peers::Client c(proxy.port());
  std::uint16_t p = echo.port();
  // Greeting, CONNECT request and payload go out in one write, so bytes sent ahead of the replies
  // must still reach the echo server. The port is big-endian: 8080 becomes 31, 144.
  c.send(bytes({5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, p >> 8, p & 0xFF}) + "one");
  EXPECT_EQ(c.read_n(2 + 10 + 3), bytes({5, 0, 5, 0, 0, 1, 0, 0, 0, 0, 0, 0}) + "one");

  proxy.stop_listener();
  boost::system::error_code ec;
  asio::io_context io;
  tcp::socket late(io);
  late.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), proxy.port()), ec);
  // A refusal shows that the listening socket is really closed, since an open one would still let
  // the kernel complete the connection.
  EXPECT_EQ(ec, asio::error::connection_refused);

  c.send("two");
  EXPECT_EQ(c.read_n(3), "two");
  EXPECT_EQ(proxy.connections(), 1u);
  // The end of sending has to travel through the relay to the echo server and back before the
  // client sees its own end of stream.
  c.shutdown_send();
  EXPECT_EQ(c.read_to_end(), "");
  EXPECT_TRUE(c.closed_seen());
}

}  // namespace
