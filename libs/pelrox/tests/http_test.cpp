#include <crypt.h>
#include <gtest/gtest.h>

#include <thread>

#include "peers.hpp"
#include "pelrox/http.hpp"
#include "thrown.hpp"

namespace {

using namespace pelrox;
using namespace std::chrono_literals;

std::string bcrypt_hash(const std::string& password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt);
  crypt_data data{};
  return crypt_r(password.c_str(), salt, &data);
}

ProxyConfig with_users() {
  static const auto users = make_user_table({{"alice", bcrypt_hash("pw")}, {"broken", "not-a-hash"}});
  auto c = peers::Proxy::default_config();
  c.users = users;
  return c;
}

std::uint16_t closed_port() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

const std::string reply_407(http::reply_407);

struct HeadCase {
  const char* name;
  bool users;
  std::string send;
  std::string expect;  // what the client gets before the close
  std::string error;
};

class HttpHead : public ::testing::TestWithParam<HeadCase> {};

TEST_P(HttpHead, RefusedAsTheProxyMust) {
  const auto& c = GetParam();
  peers::DispatchRun run(c.users ? with_users() : peers::Proxy::default_config());
  run.client().send(c.send);
  run.client().shutdown_send();
  EXPECT_EQ(run.client().read_to_end(), c.expect);
  EXPECT_EQ(run.result(), c.error);
}

std::string big_head() {
  std::string s = "GET http://h/ HTTP/1.1\r\n";
  for (int i = 0; i < 20; ++i) s += "X-Filler: " + std::string(60000, 'a') + "\r\n";
  return s + "\r\n";
}

std::string basic(const std::string& b64) { return "GET http://127.0.0.1:1/ HTTP/1.1\r\nProxy-Authorization: " + b64 + "\r\n\r\n"; }

INSTANTIATE_TEST_SUITE_P(
    Table, HttpHead,
    ::testing::Values(
        HeadCase{"two_words", false, "GET /\r\n\r\n", "", "HTTP proxy error: Invalid HTTP request: Invalid HTTP request line"},
        HeadCase{"empty_first_line", false, "\r\nGET / HTTP/1.1\r\n\r\n", "", "Unsupported protocol (first byte: 0x0D)"},
        HeadCase{"bare_lf_lines", false, "GET http://h/ HTTP/1.1\nHost: h\n\n", "",
                 "HTTP proxy error: IO error: Connection closed before line terminator"},
        HeadCase{"bare_cr_in_header", false, "GET http://h/ HTTP/1.1\r\nX: a\rSmuggled: 1\r\n\r\n", "",
                 "HTTP proxy error: Invalid HTTP request: Invalid header line"},
        HeadCase{"lf_in_request_line", false, "GET http://h/\nX HTTP/1.1\r\n\r\n", "",
                 "HTTP proxy error: Invalid HTTP request: Invalid HTTP request line"},
        HeadCase{"escape_in_header", false, "GET http://h/ HTTP/1.1\r\nX: \x1b[2J\r\n\r\n", "",
                 "HTTP proxy error: Invalid HTTP request: Invalid header line"},
        HeadCase{"not_utf8", false, "GET /\xFF HTTP/1.1\r\n\r\n", "",
                 "HTTP proxy error: IO error: stream did not contain valid UTF-8"},
        HeadCase{"lower_case_method", false, "get http://h/ HTTP/1.1\r\n\r\n", "",
                 "HTTP proxy error: Unsupported HTTP method: get"},
        HeadCase{"trace", false, "TRACE http://h/ HTTP/1.1\r\n\r\n", "", "HTTP proxy error: Unsupported HTTP method: TRACE"},
        HeadCase{"negative_length", false, "POST http://h/ HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "",
                 "HTTP proxy error: Invalid HTTP request: Invalid Content-Length"},
        HeadCase{"length_with_letter", false, "POST http://h/ HTTP/1.1\r\ncontent-length: 1a\r\n\r\n", "",
                 "HTTP proxy error: Invalid HTTP request: Invalid Content-Length"},
        HeadCase{"body_cut_short", false, "POST http://h/ HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", "",
                 "HTTP proxy error: IO error: Connection closed"},
        HeadCase{"body_too_large", false, "POST http://h/ HTTP/1.1\r\nContent-Length: 67108865\r\n\r\n", "",
                 "HTTP proxy error: Invalid HTTP request: Request body too large"},
        HeadCase{"line_too_long", false, "GET /" + std::string(70000, 'a') + " HTTP/1.1\r\n\r\n", "",
                 "HTTP proxy error: Invalid HTTP request: Request line too long"},
        HeadCase{"head_too_large", false, big_head(), "", "HTTP proxy error: Invalid HTTP request: Request head too large"},
        HeadCase{"relative_without_base", false, "GET /x HTTP/1.1\r\nHost: h\r\n\r\n", "",
                 "HTTP proxy error: Invalid HTTP request: Relative URL without base path configured"},
        HeadCase{"bad_port", false, "GET http://h:99999/ HTTP/1.1\r\n\r\n", "", "HTTP proxy error: Invalid URL: invalid port number"},
        HeadCase{"no_host", false, "GET mailto:x HTTP/1.1\r\n\r\n", "", "HTTP proxy error: Invalid HTTP request: No host in URL"},
        HeadCase{"no_port", false, "GET foo://h/ HTTP/1.1\r\n\r\n", "", "HTTP proxy error: Invalid HTTP request: No port in URL"},
        HeadCase{"auth_missing", true, "GET http://127.0.0.1:1/ HTTP/1.1\r\n\r\n", reply_407,
                 "HTTP proxy error: Proxy authentication required"},
        HeadCase{"auth_lower_case_scheme", true, basic("basic YWxpY2U6cHc="), reply_407,
                 "HTTP proxy error: Proxy authentication required"},
        HeadCase{"auth_not_base64", true, basic("Basic YWxpY2U6cHc"), "",
                 "HTTP proxy error: Invalid base64 encoding: invalid length"},
        HeadCase{"auth_not_utf8", true, basic("Basic /w=="), "", "HTTP proxy error: Invalid UTF-8 data: invalid utf-8 sequence"},
        HeadCase{"auth_no_colon", true, basic("Basic YWxpY2U="), reply_407, "HTTP proxy error: Proxy authentication required"},
        HeadCase{"auth_wrong_password", true, basic("Basic YWxpY2U6cHcy"), reply_407,
                 "HTTP proxy error: Proxy authentication required"},
        HeadCase{"auth_unreadable_hash", true, basic("Basic YnJva2VuOng="), reply_407, "HTTP proxy error: Authentication failed"},
        HeadCase{"connect_refused", false,
                 "CONNECT 127.0.0.1:" + std::to_string(closed_port()) + " HTTP/1.1\r\n\r\n", "",
                 "HTTP proxy error: Connection error: Connection refused: Connection refused"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(HttpAuth, RightPasswordGoesOn) {
  // Past the check the request is forwarded; a closed origin port shows it got that far.
  peers::DispatchRun run(with_users());
  run.client().send("GET http://127.0.0.1:" + std::to_string(closed_port()) +
                    "/ HTTP/1.1\r\nProxy-Authorization: Basic YWxpY2U6cHc=\r\n\r\n");
  EXPECT_EQ(run.client().read_to_end(), "");
  EXPECT_EQ(run.result(), "HTTP proxy error: Connection error: Connection refused: Connection refused");
}

class HttpForward : public ::testing::Test {
 protected:
  const peers::Ca& ca = peers::trusted_ca();
  std::string cacert = ca.ca_pem.string();
  peers::ProgramResult curl(std::vector<std::string> args) {
    std::vector<std::string> argv = {"curl", "-sS", "--max-time", "15"};
    argv.insert(argv.end(), args.begin(), args.end());
    return peers::run_program(argv);
  }
};

TEST_F(HttpForward, PlainHttpUrlGoesToTheOriginOverTls) {
  peers::TlsOrigin origin(ca);
  peers::Proxy proxy;
  auto o = std::to_string(origin.port());
  auto r = curl({"-x", proxy.url(), "-H", "Proxy-Connection: keep-alive", "http://127.0.0.1:" + o + "/a%20b?q=1#f"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "hello");
  ASSERT_EQ(origin.requests().size(), 1u);
  auto req = origin.requests()[0];
  EXPECT_TRUE(req.starts_with("GET /a%20b?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + o + "\r\n")) << req;
  EXPECT_TRUE(req.ends_with("Connection: close\r\n\r\n")) << req;
  EXPECT_EQ(req.find("roxy-"), std::string::npos) << req;
  EXPECT_TRUE(peers::LogCapture::instance()->wait_for("HTTP->HTTPS GET http://127.0.0.1:" + o + "/a%20b?q=1"));

  auto by_name = curl({"-x", proxy.url(), "http://localhost:" + o + "/n"});
  EXPECT_EQ(by_name.out, "hello") << by_name.err;
  ASSERT_TRUE(origin.wait_for_requests(2));
  EXPECT_NE(origin.requests()[1].find("\r\nHost: localhost:" + o + "\r\n"), std::string::npos);
}

TEST_F(HttpForward, NginxOriginThroughCurl) {
  std::string asset;
  for (unsigned i = 0; i < 300000; ++i) asset += static_cast<char>((i * 7919u) % 251u);
  peers::Nginx nginx(ca, {{"asset.bin", asset}});
  peers::Proxy proxy;
  auto n = std::to_string(nginx.port());
  auto got = curl({"-x", proxy.url(), "http://127.0.0.1:" + n + "/asset.bin"});
  EXPECT_EQ(got.exit_code, 0) << got.err;
  EXPECT_TRUE(got.out == asset) << got.out.size() << " bytes";
  auto host = curl({"-x", proxy.url(), "http://localhost:" + n + "/host"});
  EXPECT_EQ(host.out, "localhost:" + n) << host.err;
  auto tunnel = curl({"-p", "--cacert", cacert, "-x", proxy.url(), "https://localhost:" + n + "/host"});
  EXPECT_EQ(tunnel.out, "localhost:" + n) << tunnel.err;
  // One upstream connection a request: later ones resume the origin's TLS session.
  (void)curl({"-x", proxy.url(), "http://127.0.0.1:" + n + "/reused"});
  EXPECT_EQ(curl({"-x", proxy.url(), "http://127.0.0.1:" + n + "/reused"}).out, "r");
}

// A forwarded request is the proxy's everyday work: nothing on its way may throw (unwinding costs
// more than the rest of the request's own work). The origin and the client are other processes,
// so every exception counted here is the proxy's.
TEST_F(HttpForward, ForwardedRequestsThrowNothing) {
  peers::Nginx nginx(ca, {{"asset.txt", std::string(1024, 'a')}});
  auto config = peers::Proxy::default_config();
  set_base_url(config, "http://127.0.0.1:" + std::to_string(nginx.port()));
  peers::Proxy proxy(config);
  const std::string url = "http://127.0.0.1:" + std::to_string(proxy.port()) + "/asset.txt";
  ASSERT_EQ(curl({url}).out, std::string(1024, 'a'));  // the TLS set-up of the first use is done
  const auto before = peers::exceptions_raised();
  // One curl, several requests: each goes through the proxy on a connection of its own.
  std::vector<std::string> args;
  for (int i = 0; i < 10; ++i) args.insert(args.end(), {"-o", "/dev/null", "-w", "%{http_code} ", url});
  auto r = curl(args);
  EXPECT_EQ(r.out, "200 200 200 200 200 200 200 200 200 200 ") << r.err;
  EXPECT_EQ(peers::exceptions_raised() - before, 0u);
}

TEST_F(HttpForward, OriginFormTargetsGoUnderTheBaseUrl) {
  peers::TlsOrigin origin(ca);
  auto config = peers::Proxy::default_config();
  set_base_url(config, "http://localhost:" + std::to_string(origin.port()) + "/assets/v1");
  peers::Proxy proxy(config);
  peers::Client c(proxy.port());
  c.send("POST /bundle.unity3d HTTP/1.1\r\nhost: 127.0.0.1\r\nContent-Length: 4\r\nConnection: keep-alive\r\n\r\nbody");
  auto got = c.read_to_end();
  EXPECT_TRUE(got.ends_with("\r\n\r\nhello")) << got;
  EXPECT_TRUE(c.closed_seen());
  ASSERT_EQ(origin.requests().size(), 1u);
  EXPECT_EQ(origin.requests()[0], "POST /assets/v1/bundle.unity3d HTTP/1.1\r\nHost: localhost:" +
                                      std::to_string(origin.port()) +
                                      "\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody");
}

TEST_F(HttpForward, HttpsAbsoluteTargetIsForwardedOverTls) {
  peers::TlsOrigin origin(ca);  // speaks only TLS: a plain-text request would get nothing back
  peers::Proxy proxy;
  peers::Client c(proxy.port());
  c.send("GET https://127.0.0.1:" + std::to_string(origin.port()) + "/s HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(c.read_to_end().ends_with("hello"));
  ASSERT_EQ(origin.requests().size(), 1u);
  EXPECT_TRUE(origin.requests()[0].starts_with("GET /s HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(origin.port())));
}

TEST_F(HttpForward, Ipv6LiteralIsCheckedWithoutBrackets) {
  boost::system::error_code ec;
  asio::io_context io;
  tcp::acceptor probe(io);
  probe.open(tcp::v6(), ec);
  if (!ec) probe.bind(tcp::endpoint(asio::ip::make_address("::1"), 0), ec);
  if (ec) GTEST_SKIP() << "no ::1 here";
  peers::TlsOrigin origin(ca, asio::ip::make_address("::1"));
  peers::Proxy proxy;
  auto r = curl({"-x", proxy.url(), "http://[::1]:" + std::to_string(origin.port()) + "/six"});
  EXPECT_EQ(r.out, "hello") << r.err;
}

TEST_F(HttpForward, UntrustedOriginGetsNoRequest) {
  peers::TlsOrigin origin(peers::untrusted_ca());
  peers::Proxy proxy;
  auto r = curl({"-x", proxy.url(), "http://127.0.0.1:" + std::to_string(origin.port()) + "/"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(origin.requests().empty());
  EXPECT_TRUE(peers::LogCapture::instance()->wait_for("certificate verify failed"));
}

TEST_F(HttpForward, ACutResponseKeepsWhatWasRelayedAndEndsInAnOrderlyClose) {
  peers::TlsOrigin origin(ca);
  const std::string body(100000, 'x');
  origin.response = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" + body;
  origin.cut = true;
  peers::Proxy proxy;
  peers::Client c(proxy.port());
  c.send("GET http://127.0.0.1:" + std::to_string(origin.port()) + "/big HTTP/1.1\r\n\r\n");
  auto got = c.read_to_end();
  EXPECT_LT(got.size(), origin.response.size());
  EXPECT_TRUE(origin.response.starts_with(got));
  EXPECT_TRUE(c.closed_seen());
  EXPECT_FALSE(c.reset_seen());
  // A client that knows the length sees the cut for itself.
  auto r = curl({"-x", proxy.url(), "http://127.0.0.1:" + std::to_string(origin.port()) + "/big"});
  EXPECT_EQ(r.exit_code, 18) << r.err;
}

TEST_F(HttpForward, AWholeResponseWithoutCloseNotifyArrivesWholeEveryTime) {
  peers::TlsOrigin origin(ca);
  std::string body;
  for (unsigned i = 0; i < 256 * 1024; ++i) body += static_cast<char>('a' + i % 26);
  origin.response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  origin.no_close_notify = true;
  peers::Proxy proxy;
  const std::string request = "GET http://127.0.0.1:" + std::to_string(origin.port()) + "/a HTTP/1.1\r\n\r\n";
  int whole = 0, reset = 0;
  constexpr int runs = 300;
  for (int i = 0; i < runs; ++i) {
    peers::Client c(proxy.port());
    c.send(request);
    auto got = c.read_to_end();
    whole += got == origin.response && c.closed_seen();
    reset += c.reset_seen();
  }
  EXPECT_EQ(whole, runs);
  EXPECT_EQ(reset, 0);
}

TEST_F(HttpForward, ABodyForAnOriginThatNeverReadsEndsAtTheIdleLimit) {
  peers::TlsOrigin origin(ca);
  origin.never_read = true;
  auto config = peers::Proxy::default_config();
  config.idle_timeout = 300ms;
  peers::DispatchRun run(config);
  const std::size_t size = 32u << 20;  // far more than both sides' socket buffers hold
  run.client().send("POST http://127.0.0.1:" + std::to_string(origin.port()) + "/upload HTTP/1.1\r\nContent-Length: " +
                    std::to_string(size) + "\r\n\r\n");
  run.client().send(std::string(size, 'b'));
  EXPECT_EQ(run.result(), "HTTP proxy error: IO error: Timed out sending data");
  EXPECT_EQ(run.client().read_to_end(), "");
  EXPECT_TRUE(run.client().closed_seen());
}

// The idle limit bounds a silence, not the response: one that keeps coming, if slowly, is relayed
// whole past the limit; an origin that says nothing after the request is dropped at it.
TEST_F(HttpForward, TheIdleLimitEndsASilentResponseAndSparesASlowOne) {
  auto config = peers::Proxy::default_config();
  config.idle_timeout = 400ms;
  asio::io_context io;
  tcp::acceptor slow(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::thread origin([&] {
    auto s = slow.accept();
    char request[4096];
    (void)s.read_some(asio::buffer(request));
    for (int i = 0; i < 8; ++i) {
      std::this_thread::sleep_for(100ms);  // the pace of the response, not a wait for anything
      asio::write(s, asio::buffer("x", 1));
    }
    s.shutdown(tcp::socket::shutdown_send);
  });
  {
    peers::DispatchRun run(config);
    // Not an http(s) URL: forwarded in plain text to the slow origin.
    run.client().send("GET ws://127.0.0.1:" + std::to_string(slow.local_endpoint().port()) + "/ HTTP/1.1\r\n\r\n");
    EXPECT_EQ(run.client().read_to_end(), "xxxxxxxx");
    EXPECT_EQ(run.result(), "");
  }
  origin.join();

  peers::TlsOrigin silent(ca);
  silent.never_read = true;
  peers::DispatchRun run(config);
  run.client().send("GET http://127.0.0.1:" + std::to_string(silent.port()) + "/ HTTP/1.1\r\n\r\n");
  EXPECT_EQ(run.client().read_to_end(), "");
  EXPECT_TRUE(run.client().closed_seen());
  EXPECT_EQ(run.result(), "HTTP proxy error: IO error: Relay idle for too long");
}

TEST_F(HttpForward, ConnectTunnelWithCurl) {
  peers::TlsOrigin origin(ca);
  peers::Proxy proxy;
  auto r = curl({"-p", "-x", proxy.url(), "--cacert", cacert, "https://localhost:" + std::to_string(origin.port()) + "/t"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "hello");
  EXPECT_TRUE(peers::LogCapture::instance()->wait_for("CONNECT tunnel to localhost:" + std::to_string(origin.port())));
}

TEST_F(HttpForward, ConnectReplyComesBeforeTunnelledBytes) {
  peers::EchoServer echo;
  peers::Proxy proxy;
  peers::Client c(proxy.port());
  c.send("CONNECT 127.0.0.1:" + std::to_string(echo.port()) + " HTTP/1.1\r\n\r\nearly bytes");
  c.shutdown_send();
  EXPECT_EQ(c.read_to_end(), std::string(http::reply_connect) + "early bytes");
}

TEST_F(HttpForward, ProxyUsersWithCurl) {
  peers::TlsOrigin origin(ca);
  peers::Proxy proxy(with_users());
  auto url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/u";
  auto ok = curl({"-x", "http://alice:pw@127.0.0.1:" + std::to_string(proxy.port()), url});
  EXPECT_EQ(ok.out, "hello") << ok.err;
  auto wrong = curl({"-o", "/dev/null", "-w", "%{http_code}", "-x",
                     "http://alice:nope@127.0.0.1:" + std::to_string(proxy.port()), url});
  EXPECT_EQ(wrong.out, "407");
  auto none = curl({"-o", "/dev/null", "-w", "%{http_code}", "-x", proxy.url(), url});
  EXPECT_EQ(none.out, "407");
  auto tunnel = curl({"-p", "--cacert", cacert, "-x", "http://alice:pw@127.0.0.1:" + std::to_string(proxy.port()),
                      "https://localhost:" + std::to_string(origin.port()) + "/t"});
  EXPECT_EQ(tunnel.out, "hello") << tunnel.err;
  EXPECT_EQ(origin.requests().size(), 2u);
}

}  // namespace
