#include <crypt.h>
#include <gtest/gtest.h>

#include <boost/asio/read.hpp>

#include "peers.hpp"
#include "pelrox/socks5.hpp"

namespace {

using namespace pelrox;
using namespace std::chrono_literals;
using peers::bytes;
using peers::hex;

std::string bcrypt_hash(const std::string& password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt);
  crypt_data data{};
  return crypt_r(password.c_str(), salt, &data);
}

ProxyConfig with_users() {
  static const auto users = make_user_table({{"alice", bcrypt_hash("wonder:land")}});
  auto c = peers::Proxy::default_config();
  c.users = users;
  return c;
}

const std::string reply_ok = bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0});
std::string reply(int rep) { return bytes({5, rep, 0, 1, 0, 0, 0, 0, 0, 0}); }

struct WireCase {
  const char* name;
  bool users;
  std::string send;
  std::string expect;        // every byte the client gets before the close
  const char* error;         // the dispatch's error text
};

class Socks5Wire : public ::testing::TestWithParam<WireCase> {};

TEST_P(Socks5Wire, RepliesByteForByte) {
  const auto& c = GetParam();
  peers::DispatchRun run(c.users ? with_users() : peers::Proxy::default_config());
  run.client().send(c.send);
  run.client().shutdown_send();
  auto got = run.client().read_to_end(10s);
  EXPECT_EQ(hex(got), hex(c.expect));
  EXPECT_EQ(run.result(), c.error);
}

const std::string userpass_ok = bytes({1, 5, 'a', 'l', 'i', 'c', 'e', 11}) + "wonder:land";

INSTANTIATE_TEST_SUITE_P(
    Table, Socks5Wire,
    ::testing::Values(
        WireCase{"bind_refused", false, bytes({5, 2, 0, 2, 5, 2, 0, 1, 127, 0, 0, 1, 0, 80}), bytes({5, 0}) + reply(7),
                 "SOCKS5 proxy error: Unsupported command: 0x02"},
        WireCase{"udp_refused", false, bytes({5, 1, 0, 5, 3, 0, 1, 127, 0, 0, 1, 0, 80}), bytes({5, 0}) + reply(7),
                 "SOCKS5 proxy error: Unsupported command: 0x03"},
        WireCase{"address_type_02_rest_unread", false, bytes({5, 1, 0, 5, 1, 0, 2}), bytes({5, 0}) + reply(8),
                 "SOCKS5 proxy error: Invalid address type: 0x02"},
        WireCase{"only_userpass_any_password_passes", false,
                 bytes({5, 1, 2, 1, 1, 'u', 1, 'p', 5, 1, 0, 9}), bytes({5, 2, 1, 0}) + reply(8),
                 "SOCKS5 proxy error: Invalid address type: 0x09"},
        WireCase{"gssapi_only", false, bytes({5, 1, 1}), bytes({5, 0xFF}),
                 "SOCKS5 proxy error: No supported authentication method"},
        WireCase{"no_methods", false, bytes({5, 0}), bytes({5, 0xFF}),
                 "SOCKS5 proxy error: No supported authentication method"},
        WireCase{"closed_in_greeting", false, bytes({5, 3, 0}), "",
                 "SOCKS5 proxy error: IO error: Connection closed"},
        WireCase{"bad_subnegotiation_version", false, bytes({5, 1, 2, 2, 1, 'u', 1, 'p'}), bytes({5, 2}),
                 "SOCKS5 proxy error: Invalid authentication sub-negotiation version: 0x02"},
        WireCase{"name_not_utf8", false, bytes({5, 1, 2, 1, 1, 0xFF, 1, 'p'}), bytes({5, 2}),
                 "SOCKS5 proxy error: Invalid UTF-8 data"},
        WireCase{"request_version", false, bytes({5, 1, 0, 4, 1, 0, 1, 127, 0, 0, 1, 0, 80}), bytes({5, 0}) + reply(1),
                 "SOCKS5 proxy error: Invalid SOCKS version: 0x04"},
        WireCase{"domain_not_utf8", false, bytes({5, 1, 0, 5, 1, 0, 3, 1, 0xC3, 0, 80}), bytes({5, 0}) + reply(1),
                 "SOCKS5 proxy error: Invalid UTF-8 data"},
        WireCase{"request_cut_short", false, bytes({5, 1, 0, 5, 1, 0, 1, 127, 0}), bytes({5, 0}) + reply(1),
                 "SOCKS5 proxy error: IO error: Connection closed"},
        WireCase{"empty_domain_unresolvable", false, bytes({5, 1, 0, 5, 1, 0, 3, 0, 0, 80}), bytes({5, 0}) + reply(4),
                 "SOCKS5 proxy error: Connection error: Failed to resolve address: empty host name"},
        WireCase{"users_none_offered", true, bytes({5, 1, 0}), bytes({5, 0xFF}),
                 "SOCKS5 proxy error: No supported authentication method"},
        WireCase{"users_both_offered_wrong_password", true,
                 bytes({5, 2, 0, 2, 1, 5, 'a', 'l', 'i', 'c', 'e', 5}) + "wrong", bytes({5, 2, 1, 1}),
                 "SOCKS5 proxy error: Authentication failed"},
        WireCase{"users_unknown_name", true, bytes({5, 1, 2, 1, 3, 'b', 'o', 'b', 1, 'x'}), bytes({5, 2, 1, 1}),
                 "SOCKS5 proxy error: Authentication failed"},
        WireCase{"users_right_password", true, bytes({5, 1, 2}) + userpass_ok + bytes({5, 1, 0, 2}),
                 bytes({5, 2, 1, 0}) + reply(8), "SOCKS5 proxy error: Invalid address type: 0x02"}),
    [](const auto& i) { return std::string(i.param.name); });

std::string connect_request(std::uint16_t port) {
  return bytes({5, 1, 0, 1, 127, 0, 0, 1, port >> 8, port & 0xFF});
}

TEST(Socks5, ClosedPortGetsConnectionRefused) {
  std::uint16_t port;
  {
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = a.local_endpoint().port();
  }
  peers::DispatchRun run;
  run.client().send(bytes({5, 1, 0}) + connect_request(port));
  EXPECT_EQ(hex(run.client().read_to_end()), hex(bytes({5, 0}) + reply(5)));
  EXPECT_EQ(run.result(), "SOCKS5 proxy error: Connection error: Connection refused: Connection refused");
}

TEST(Socks5, OnePacketOrByteByByteSameRelay) {
  peers::EchoServer echo;
  for (bool one_packet : {true, false}) {
    peers::DispatchRun run;
    std::string all = bytes({5, 2, 2, 0}) + connect_request(echo.port()) + "payload behind the request";
    if (one_packet) {
      run.client().send(all);
    } else {
      for (char c : all) run.client().send(std::string(1, c));
    }
    run.client().shutdown_send();  // half-close: the echo still comes back whole
    EXPECT_EQ(run.client().read_to_end(), bytes({5, 0}) + reply_ok + "payload behind the request");
    EXPECT_EQ(run.result(), "");
  }
  EXPECT_TRUE(peers::LogCapture::instance()->wait_for(
      "Forwarded 26 bytes client->target, 26 bytes target->client"));
}

TEST(Socks5, IdleRelayIsEnded) {
  peers::EchoServer echo;
  auto config = peers::Proxy::default_config();
  config.idle_timeout = 200ms;
  peers::DispatchRun run(config);
  run.client().send(bytes({5, 1, 0}) + connect_request(echo.port()) + "ping");
  EXPECT_EQ(run.client().read_n(2 + 10 + 4), bytes({5, 0}) + reply_ok + "ping");
  EXPECT_EQ(run.client().read_to_end(5s), "");  // then silence on both sides
  EXPECT_TRUE(run.client().closed_seen());
  EXPECT_EQ(run.result(), "SOCKS5 proxy error: IO error: Relay idle for too long");
}

TEST(Socks5, ATargetResetEndsTheRelayAndTheClientKeepsWhatCameBefore) {
  asio::io_context io;
  tcp::acceptor target(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::thread t([&] {
    auto s = target.accept();
    char buf[5];
    asio::read(s, asio::buffer(buf));
    asio::write(s, asio::buffer("partial", 7));
    s.set_option(asio::socket_base::linger(true, 0));
    s.close();
  });
  peers::DispatchRun run;
  run.client().send(bytes({5, 1, 0}) + connect_request(target.local_endpoint().port()) + "hello");
  auto got = run.client().read_to_end();
  t.join();
  EXPECT_EQ(got, bytes({5, 0}) + reply_ok + "partial");
  EXPECT_TRUE(run.client().closed_seen());
  EXPECT_FALSE(run.client().reset_seen());
  EXPECT_EQ(run.result(), "SOCKS5 proxy error: IO error: Connection reset by peer");
}

// curl against the proxy, through it to an HTTPS origin that trusts nothing of the proxy.
class Socks5Curl : public ::testing::Test {
 protected:
  peers::TlsOrigin origin{peers::trusted_ca()};
  std::string ca = peers::trusted_ca().ca_pem.string();
  std::string https(const std::string& host) { return "https://" + host + ":" + std::to_string(origin.port()) + "/x"; }
  peers::ProgramResult curl(const std::string& proxy, const std::string& url) {
    return peers::run_program({"curl", "-sS", "--max-time", "15", "--cacert", ca, "-x", proxy, url});
  }
};

TEST_F(Socks5Curl, WithoutAuthentication) {
  peers::Proxy proxy;
  auto p = std::to_string(proxy.port());
  auto a = curl("socks5://127.0.0.1:" + p, https("127.0.0.1"));
  EXPECT_EQ(a.exit_code, 0) << a.err;
  EXPECT_EQ(a.out, "hello");
  auto b = curl("socks5h://127.0.0.1:" + p, https("localhost"));  // the proxy resolves the name
  EXPECT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(b.out, "hello");
  auto c = peers::run_program({"curl", "-sS", "--max-time", "15", "--cacert", ca, "--socks5-hostname",
                               "127.0.0.1:" + p, https("localhost")});
  EXPECT_EQ(c.out, "hello") << c.err;
}

TEST_F(Socks5Curl, WithUsernameAndPassword) {
  peers::Proxy proxy(with_users());
  auto p = std::to_string(proxy.port());
  auto ok = curl("socks5://alice:wonder%3Aland@127.0.0.1:" + p, https("127.0.0.1"));
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(ok.out, "hello");
  auto okh = curl("socks5h://alice:wonder%3Aland@127.0.0.1:" + p, https("localhost"));
  EXPECT_EQ(okh.out, "hello") << okh.err;
  auto wrong = curl("socks5://alice:wonderland@127.0.0.1:" + p, https("127.0.0.1"));
  EXPECT_NE(wrong.exit_code, 0);
  EXPECT_EQ(wrong.out, "");
  auto none = curl("socks5h://127.0.0.1:" + p, https("localhost"));
  EXPECT_NE(none.exit_code, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(origin.requests().size(), 2u);
}

}  // namespace
