#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "peers.hpp"
#include "pelrox/forward.hpp"
#include "test_support/run_task.hpp"

namespace {

using namespace pelrox;
using namespace std::chrono_literals;

std::string endpoint_string(const tcp::endpoint& ep) { return ep.address().to_string() + ":" + std::to_string(ep.port()); }

core::Task<std::string> connect_text(std::string target, std::chrono::nanoseconds timeout) {
  auto r = co_await connect_target(target, timeout);
  if (!r) co_return r.error().text();
  co_return "connected to " + endpoint_string(r->remote_endpoint());
}



}  // namespace

namespace {

std::uint16_t closed_port() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();  // closed again when `a` goes
}

bool ipv6_loopback_available() {
  asio::io_context io;
  boost::system::error_code ec;
  tcp::acceptor a(io);
  a.open(tcp::v6(), ec);
  if (!ec) a.bind(tcp::endpoint(asio::ip::make_address("::1"), 0), ec);
  return !ec;
}

TEST(ConnectTarget, LiteralsNamesAndRefusals) {
  core::Runtime rt(2);
  peers::EchoServer echo;
  auto p = std::to_string(echo.port());
  auto run = [&](std::string t) { return test_support::run_task(rt.executor(), connect_text(t, 2s)); };
  EXPECT_EQ(run("127.0.0.1:" + p), "connected to 127.0.0.1:" + p);
  EXPECT_EQ(run("localhost:" + p), "connected to 127.0.0.1:" + p);
  EXPECT_EQ(run("127.0.0.1:" + std::to_string(closed_port())), "Connection refused: Connection refused");
  EXPECT_EQ(run("no-port"), "Failed to resolve address: invalid socket address");
  EXPECT_EQ(run("127.0.0.1:http"), "Failed to resolve address: invalid port value");
  EXPECT_EQ(run("127.0.0.1:65536"), "Failed to resolve address: invalid port value");
  EXPECT_EQ(run(":80"), "Failed to resolve address: empty host name");
}

TEST(ConnectTarget, BracketedIpv6LiteralNeedsNoLookup) {
  if (!ipv6_loopback_available()) GTEST_SKIP() << "no ::1 here";
  core::Runtime rt(2);
  peers::EchoServer echo(asio::ip::make_address("::1"));
  auto r = test_support::run_task(rt.executor(), connect_text("[::1]:" + std::to_string(echo.port()), 2s));
  EXPECT_EQ(r, "connected to ::1:" + std::to_string(echo.port()));
}

TEST(ConnectTarget, SilentTargetTimesOut) {
  // A listener whose accept queue is full drops further SYNs: the connect neither succeeds nor fails.
  asio::io_context io;
  tcp::acceptor full(io);
  full.open(tcp::v4());
  full.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  full.listen(0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    auto ep = full.local_endpoint();
    (void)::connect(fd, ep.data(), static_cast<socklen_t>(ep.size()));  // in progress or queued
    fillers.push_back(fd);
  }
  core::Runtime rt(2);
  auto start = std::chrono::steady_clock::now();
  auto r = test_support::run_task(rt.executor(),
                                  connect_text("127.0.0.1:" + std::to_string(full.local_endpoint().port()), 300ms));
  EXPECT_EQ(r, "Connection timed out");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms);
  for (int fd : fillers) ::close(fd);
}

}  // namespace
