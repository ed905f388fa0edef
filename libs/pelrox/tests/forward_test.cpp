#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <boost/asio/read.hpp>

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

namespace {

// Tunnels relay socket to socket with splice, or through buffers when no pipe can be had: both
// paths must deliver the same bytes, half-close the same way and keep what came before an error.
class Relay : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { pelrox::testing::set_splice_relay(GetParam()); }
  void TearDown() override { pelrox::testing::set_splice_relay(true); }

  static std::string socks_connect(std::uint16_t port) {
    return peers::bytes({5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, port >> 8, port & 0xFF});
  }
  const std::string socks_reply = peers::bytes({5, 0, 5, 0, 0, 1, 0, 0, 0, 0, 0, 0});

  // Bytes that spell their own offset, so a lost or doubled piece shows.
  static std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
  }
};

TEST_P(Relay, HalfClosedTunnelCarriesMoreThanTheBuffersBothWays) {
  // Far more than a pipe or a socket buffer holds, so each side waits on the other many times.
  const std::string payload = pattern(6 << 20);
  peers::EchoServer echo;
  peers::DispatchRun run;
  std::thread sender([&] {
    run.client().send(socks_connect(echo.port()) + payload);
    run.client().shutdown_send();  // the target sees the end, and still answers in full
  });
  auto got = run.client().read_to_end(30s);
  sender.join();
  ASSERT_EQ(got.size(), socks_reply.size() + payload.size());
  EXPECT_EQ(got.substr(0, socks_reply.size()), socks_reply);
  EXPECT_TRUE(got.substr(socks_reply.size()) == payload);
  EXPECT_TRUE(run.client().closed_seen());
  EXPECT_EQ(run.result(), "");
  EXPECT_TRUE(peers::LogCapture::instance()->wait_for(
      fmt::format("Forwarded {} bytes client->target, {} bytes target->client", payload.size(), payload.size())));
}

TEST_P(Relay, AResetAfterABulkAnswerKeepsEveryRelayedByte) {
  const std::string bulk = pattern(3 << 20);
  asio::io_context io;
  tcp::acceptor target(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::thread t([&] {
    auto s = target.accept();
    char hello[5], ack[3];
    asio::read(s, asio::buffer(hello));
    asio::write(s, asio::buffer(bulk));
    asio::read(s, asio::buffer(ack));  // the client has the bulk: nothing of it is left in flight
    asio::write(s, asio::buffer("partial", 7));
    s.set_option(asio::socket_base::linger(true, 0));
    s.close();
  });
  peers::DispatchRun run;
  run.client().send(socks_connect(target.local_endpoint().port()) + "hello");
  auto got = run.client().read_n(socks_reply.size() + bulk.size(), 30s);
  run.client().send("ack");
  auto rest = run.client().read_to_end();
  t.join();
  ASSERT_EQ(got.size(), socks_reply.size() + bulk.size());
  EXPECT_TRUE(got.substr(socks_reply.size()) == bulk);
  EXPECT_EQ(rest, "partial");
  EXPECT_TRUE(run.client().closed_seen());
  EXPECT_FALSE(run.client().reset_seen());
  EXPECT_EQ(run.result(), "SOCKS5 proxy error: IO error: Connection reset by peer");
}

INSTANTIATE_TEST_SUITE_P(Paths, Relay, ::testing::Values(true, false),
                         [](const auto& i) { return i.param ? std::string("spliced") : std::string("buffered"); });

}  // namespace
