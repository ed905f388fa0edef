/*
 * Drives the HTTP client against a local server whose replies can be held, dripped, stalled, cut
 * or dropped. Each test sets up routes, makes a client, runs its task to the end on the fixture's
 * runtime, then checks both the result and what the server recorded. Any received status counts as
 * a response; errors are kept for requests that were refused, broken off, too large, too slow or
 * cancelled. The last tests cover the client shared by the whole process.
 */
#include "core/http.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/task_group.hpp"
#include "test_support/https_server.hpp"
#include "test_support/run_here.hpp"
#include "test_support/run_task.hpp"
#include "test_support/test_dir.hpp"
#include "test_support/test_pki.hpp"

namespace {

using core::http::Client;
using core::http::ClientOptions;
using core::http::Method;
using core::http::Request;
using core::http::Response;
using test_support::HttpsServer;
using test_support::RecordedRequest;
using test_support::Reply;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  // A missing file gives an empty string too, so tests about absent files ask the file system
  // instead.
  return ss.str();
}

// Each test gets its own runtime and server, so request and connection counts start from zero.
// Clients are locals of the test body and are gone before the fixture's members are destroyed.
class HttpClientTest : public ::testing::Test {
 protected:
  std::unique_ptr<Client> make(ClientOptions o = {}) {
    auto c = Client::create(test_support::trusting_test_ca(std::move(o)));
    // ASSERT macros need a void function, so a failed setup is thrown and the test framework
    // reports it.
    if (!c) throw std::runtime_error(c.error().message);
    return std::move(*c);
  }

  template <class T>
  T run(core::Task<T> t, std::chrono::milliseconds deadline = 20s) {
    return test_support::run_task(rt.executor(), std::move(t), deadline);
  }

  core::Runtime rt{2};
  HttpsServer server;
};

TEST_F(HttpClientTest, GetReturnsStatusHeadersAndBodyAndSendsUserAgent) {
  server.route("GET", "/hello", Reply::text("hi there").with_header("X-Test", "yes"));
  auto client = make({.user_agent = "tervane-test/1.0"});

  // The route is registered without the query; the server matches on the path and records "x=1"
  // separately.
  auto r = run(client->get(server.url("/hello?x=1"), {{"Accept", "text/plain"}}));

  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->ok());
  EXPECT_EQ(r->body, "hi there");
  EXPECT_EQ(r->body_bytes, 8u);
  // The server sent "X-Test", so finding it as "x-test" shows that header lookup ignores case.
  EXPECT_EQ(r->header("x-test"), "yes");
  EXPECT_EQ(r->header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r->url, server.url("/hello?x=1"));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, "/hello");
  EXPECT_EQ(reqs[0].query, "x=1");
  EXPECT_EQ(reqs[0].header("User-Agent"), "tervane-test/1.0");
  EXPECT_EQ(reqs[0].header("Accept"), "text/plain");
}

TEST_F(HttpClientTest, LocalhostNameWorksWithTheTestCertificate) {
  server.route("GET", "/", Reply::text("root"));
  auto client = make();
  // The other tests reach the server by its url(); here the certificate must also be valid for the
  // name localhost.
  auto r = run(client->get(server.localhost_url("/")));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "root");
}

TEST_F(HttpClientTest, PlainHttpWorksWhereAsked) {
  HttpsServer plain({.tls = false});
  plain.route("GET", "/launcher/discord.png", Reply::bytes("png"));
  EXPECT_THAT(plain.url("/x"), ::testing::StartsWith("http://127.0.0.1:"));
  auto client = make();
  auto r = run(client->get(plain.url("/launcher/discord.png")));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "png");
}

TEST_F(HttpClientTest, PostJsonSendsTheBodyWithItsContentType) {
  server.route("POST", "/auth", [](const RecordedRequest& req) { return Reply::text("got " + req.body); });
  auto client = make();
  const std::string json = R"({"username":"ann","password":"p\u00e4ss"})";

  auto r = run(client->post_json(server.url("/auth"), json, {{"Authorization", "Bearer abc"}}));

  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "got " + json);
  auto req = server.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.body, json);
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_EQ(req.header("Content-Length"), std::to_string(json.size()));
  EXPECT_EQ(req.header("Authorization"), "Bearer abc");
  // Without an Expect header the client does not ask for a 100 Continue before it sends the body.
  EXPECT_EQ(req.header("Expect"), std::nullopt);
}

TEST_F(HttpClientTest, PostWithoutBodySendsNoContentType) {
  server.route("POST", "/auth/session", Reply::json(R"({"ok":true})"));
  auto client = make();
  auto r = run(client->send(Request(Method::post, server.url("/auth/session"))));
  ASSERT_TRUE(r) << r.error().message;
  auto req = server.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.body, "");
  EXPECT_EQ(req.header("Content-Type"), std::nullopt);
  // The explicit zero tells the server that no body follows this POST.
  EXPECT_EQ(req.header("Content-Length"), "0");
}

TEST_F(HttpClientTest, AnyStatusIsAResponseAndHeadAnswersWithoutBody) {
  server.route("GET", "/missing", Reply::text("no such thing", 404));
  // 599 has no standard meaning, which shows that the client passes on a status it cannot know.
  server.route("GET", "/odd", Reply::text("odd", 599));
  server.route("GET", "/file", Reply::bytes(std::string(1000, 'x')));
  auto client = make();

  auto missing = run(client->get(server.url("/missing")));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_FALSE(missing->ok());
  EXPECT_EQ(missing->body, "no such thing");

  auto odd = run(client->get(server.url("/odd")));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->status, 599);

  // The route was registered for GET, and the server answers HEAD from it.
  auto head = run(client->head(server.url("/file")));
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
  // The length describes the body a GET would have brought, so it is 1000 although the body here
  // is empty.
  EXPECT_EQ(head->header("Content-Length"), "1000");
  EXPECT_EQ(server.requests().back().method, "HEAD");

  auto head_missing = run(client->head(server.url("/nothing-here")));
  ASSERT_TRUE(head_missing);
  EXPECT_EQ(head_missing->status, 404);
}

TEST_F(HttpClientTest, SequentialRequestsReuseOneConnection) {
  server.route("GET", "/a", Reply::text("a"));
  auto client = make();
  // Each request ends before the next starts, so the connection is idle and can be used again.
  for (int i = 0; i < 3; ++i) {
    auto r = run(client->get(server.url("/a")));
    ASSERT_TRUE(r) << r.error().message;
  }
  EXPECT_EQ(server.connections_accepted(), 1u);
  for (const auto& req : server.requests()) EXPECT_EQ(req.connection, 1u);
}

// The URL is taken by value so that the coroutine owns it after the caller's temporary is gone.
// The client is a reference and must exist when the coroutine starts.
core::Task<core::Result<Response>> fetch(Client& client, std::string url) { co_return co_await client.get(url); }

TEST_F(HttpClientTest, ManyTasksShareOneClientConcurrently) {
  // The gate holds back all replies until it is opened, which makes the overlap certain instead of
  // a matter of timing.
  auto gate = server.make_gate();
  server.route_prefix("GET", "/item/", [gate](const RecordedRequest& req) {
    // "/item/" has six characters, so "/item/7" is answered with "7" and each reply can be matched
    // to its request.
    return Reply::text(req.path.substr(6)).held_by(gate);
  });
  auto client = make();
  constexpr int kCount = 16;
  std::vector<std::future<core::Result<Response>>> results;
  for (int i = 0; i < kCount; ++i) {
    results.push_back(boost::asio::co_spawn(rt.executor(), fetch(*client, server.url("/item/" + std::to_string(i))),
                                            boost::asio::use_future));
  }
  // Every request is at the server at the same time before any is answered.
  ASSERT_TRUE(server.wait_for_in_flight(kCount)) << "in flight: " << server.in_flight();
  gate->open();
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(results[i].wait_for(10s), std::future_status::ready);
    auto r = results[i].get();
    ASSERT_TRUE(r) << r.error().message;
    // Futures are kept in the order of sending, so a reply handed to the wrong task would show
    // here.
    EXPECT_EQ(r->body, std::to_string(i));
  }
  EXPECT_EQ(server.max_in_flight(), static_cast<std::size_t>(kCount));
}

TEST_F(HttpClientTest, TotalTimeLimitCoversConnectingToTheLastBodyByte) {
  server.route("GET", "/stall", Reply::stall());
  // Twenty bytes at 100 ms each take about 2 s. Data keeps coming, yet the 300 ms limit must still
  // end the request.
  server.route("GET", "/slow", Reply::text(std::string(20, 'x')).dripped(1, 100ms));
  auto client = make({.total_timeout = 300ms});
  for (const char* path : {"/stall", "/slow"}) {
    auto start = std::chrono::steady_clock::now();
    auto r = run(client->get(server.url(path)));
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().message, "Request to " + server.url(path) + " failed: timed out after 300 ms");
    // The 10 ms of slack allows for timers and clocks that do not agree exactly.
    EXPECT_GE(took, 290ms) << path;
    EXPECT_LT(took, 5s) << path;
  }
}

TEST_F(HttpClientTest, StallLimitFailsASilentTransferButNotASlowOne) {
  // One reply goes silent after 10 of 100 bytes. The other sends a byte every 100 ms, so none of
  // its gaps comes near the 800 ms limit.
  server.route("GET", "/stuck", Reply::bytes(std::string(100, 'x')).stalled_after(10));
  server.route("GET", "/trickle", Reply::bytes(std::string(6, 'y')).dripped(1, 100ms));
  auto client = make({.stall_timeout = 800ms});

  auto stuck = run(client->get(server.url("/stuck")));
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().message, "Request to " + server.url("/stuck") + " failed: no data received for 800 ms");

  auto trickle = run(client->get(server.url("/trickle")));
  ASSERT_TRUE(trickle) << trickle.error().message;
  EXPECT_EQ(trickle->body, std::string(6, 'y'));
}

// A chunked body announces no length, so only the bytes received can show it is too large.
std::string chunked(std::size_t bytes) {
  std::string out;
  // Data is split into chunks of at most 65536 bytes, each led by its size in hex. For 1 MiB + 1
  // that is sixteen chunks marked 10000 and one marked 1; zero bytes give just the closing chunk.
  for (std::size_t left = bytes; left > 0;) {
    const std::size_t n = std::min<std::size_t>(left, 65536);
    out += fmt::format("{:x}\r\n", n) + std::string(n, 'c') + "\r\n";
    left -= n;
  }
  return out + "0\r\n\r\n";
}

TEST_F(HttpClientTest, BodiesPastTheCapFailNamingTheCapWithoutWaitingForTheEnd) {
  constexpr std::size_t cap = 1 << 20;
  // The header announces 300 MiB but one byte is sent, so the refusal has to come from the
  // announced length, not from counting.
  server.route("GET", "/announced",
               Reply::bytes("x").with_header("Content-Length", "314572800").stalled_after(1));
  // One byte over the cap: the smallest body that has to be refused.
  server.route("GET", "/whole", Reply::bytes(std::string(cap + 1, 'w')));
  // Never ends: without a cap only the total limit would stop it.
  server.route("GET", "/endless",
               Reply::bytes(chunked(4 * cap)).with_header("Transfer-Encoding", "chunked").stalled_after(2 * cap));
  server.route("GET", "/chunked", Reply::bytes(chunked(cap + 1)).with_header("Transfer-Encoding", "chunked"));
  // The total limit is above the 10 s checked below, so a quick failure cannot be the time limit's
  // doing.
  auto client = make({.total_timeout = 15s, .max_body_bytes = cap});
  for (const char* path : {"/announced", "/whole", "/endless", "/chunked"}) {
    auto start = std::chrono::steady_clock::now();
    auto r = run(client->get(server.url(path)));
    ASSERT_FALSE(r) << path << " answered " << r->body_bytes << " bytes";
    EXPECT_EQ(r.error().message, "Request to " + server.url(path) + " failed: the answer is larger than the 1 MiB limit");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << path;
  }
}

TEST_F(HttpClientTest, ABodyUpToTheCapArrivesAndARequestMaySetItsOwnCap) {
  constexpr std::size_t cap = 1 << 20;
  server.route("GET", "/at-cap", Reply::bytes(std::string(cap, 'a')));
  // Chunk sizes and line ends make this longer than the cap on the wire, by 149 bytes. It must
  // still pass, so the cap counts the decoded body.
  server.route("GET", "/at-cap-chunked", Reply::bytes(chunked(cap)).with_header("Transfer-Encoding", "chunked"));
  server.route("GET", "/small", Reply::bytes(std::string(100000, 's')));
  server.route("GET", "/big", Reply::bytes(std::string(cap + cap / 2, 'b')));
  auto client = make({.max_body_bytes = cap});
  for (const char* path : {"/at-cap", "/at-cap-chunked"}) {
    auto r = run(client->get(server.url(path)));
    ASSERT_TRUE(r) << path << ": " << r.error().message;
    EXPECT_EQ(r->body.size(), cap) << path;
  }

  Request small(Method::get, server.url("/small"));
  // 100000 bytes fit the client's 1 MiB but not this request's 65536, so the request's own cap is
  // the one applied.
  small.max_body_bytes = 64 * 1024;
  auto refused = run(client->send(std::move(small)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Request to " + server.url("/small") + " failed: the answer is larger than the 64 KiB limit");

  Request big(Method::get, server.url("/big"));
  // A request can also raise the cap: 1.5 MiB passes under its 2 MiB although the client allows 1
  // MiB.
  big.max_body_bytes = 2 * cap;
  auto allowed = run(client->send(std::move(big)));
  ASSERT_TRUE(allowed) << allowed.error().message;
  EXPECT_EQ(allowed->body.size(), cap + cap / 2);

  Request odd(Method::get, server.url("/small"));
  // 1000 is not a whole number of KiB, so the message gives it in bytes instead of rounding.
  odd.max_body_bytes = 1000;
  auto odd_reply = run(client->send(std::move(odd)));
  ASSERT_FALSE(odd_reply);
  EXPECT_THAT(odd_reply.error().message, HasSubstr("the answer is larger than the 1000 bytes limit"));
}

TEST_F(HttpClientTest, CertificateFromAnotherCaIsRefused) {
  server.route("GET", "/", Reply::text("secret"));
  server.use_wrong_certificate(true);
  auto client = make();
  auto r = run(client->get(server.url("/")));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, HasSubstr("Request to " + server.url("/") + " failed: "));
  EXPECT_THAT(r.error().message, HasSubstr("certificate"));
  // Verification fails during the handshake, before any HTTP request is sent. Requests are counted
  // here rather than connections, since the TCP connection itself may have been made.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(HttpClientTest, SystemRootsDoNotTrustTheTestCa) {
  server.route("GET", "/", Reply::text("secret"));
  // Created directly because make() would add the test CA to the trusted roots.
  auto client = Client::create({});
  ASSERT_TRUE(client);
  auto r = run((*client)->get(server.url("/")));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, HasSubstr("certificate"));
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(HttpClientTest, BadHeadersAreRefusedBeforeAnythingIsSent) {
  server.route("GET", "/", Reply::text("ok"));
  auto client = make();
  struct Case {
    std::string name, value, error;
  };
  // A carriage return or a line feed alone is refused just like the pair. The NUL case needs an
  // explicit length, or its value would end at "ab".
  const std::vector<Case> cases = {
      {"Authorization", "Bearer abc\r\nX-Injected: 1", "Invalid value for HTTP header Authorization: line breaks and NUL are not allowed"},
      {"Authorization", "Bearer abc\n", "Invalid value for HTTP header Authorization: line breaks and NUL are not allowed"},
      {"Authorization", "Bearer abc\r", "Invalid value for HTTP header Authorization: line breaks and NUL are not allowed"},
      {"X-Token", std::string("ab\0cd", 5), "Invalid value for HTTP header X-Token: line breaks and NUL are not allowed"},
      {"Bad Name", "v", "Invalid HTTP header name \"Bad Name\""},
      {"X-Evil:", "v", "Invalid HTTP header name \"X-Evil:\""},
      {"", "v", "Invalid HTTP header name \"\""},
  };
  for (const auto& c : cases) {
    auto r = run(client->get(server.url("/"), {{c.name, c.value}}));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.error);
    // The message names the header but must not repeat its value, which may be a credential; "abc"
    // is part of the bearer values above.
    EXPECT_THAT(r.error().message, Not(HasSubstr("abc")));
  }
  // Checking connections, not requests, shows that the refusal comes before the client connects.
  EXPECT_EQ(server.connections_accepted(), 0u);
  // The user agent becomes a header as well, and it is checked once, when the client is created.
  EXPECT_FALSE(Client::create({.user_agent = "agent\r\nX: 1"}));
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsUrlsAreAccepted) {
  auto client = make();
  const std::string port = std::to_string(server.port());
  // "FILE" is in the list because schemes are case-insensitive: an upper-case spelling must not
  // get past the check.
  for (std::string scheme : {"file", "FILE", "ftp", "gopher", "dict", "telnet", "ldap", "smb", "scp", "tftp", "ws"}) {
    // The URL names the live server's port, so a client that did try to connect would show in the
    // count at the end.
    const std::string url = scheme + "://127.0.0.1:" + port + "/etc/hostname";
    auto r = run(client->get(url));
    ASSERT_FALSE(r) << url;
    EXPECT_THAT(r.error().message, HasSubstr("only http and https URLs are allowed")) << url;
  }
  auto file = run(client->get("file:///etc/hostname"));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message,
            "Unsupported URL scheme file: only http and https URLs are allowed (file:///etc/hostname)");
  auto junk = run(client->get("no scheme here"));
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().message, "Invalid URL no scheme here: no scheme");
  auto spaced = run(client->get("https://bad host/x"));
  ASSERT_FALSE(spaced);
  EXPECT_THAT(spaced.error().message, HasSubstr("Invalid URL https://bad host/x: "));
  auto broken = run(client->get("https://127.0.0.1:" + port + "/a\r\nb"));
  ASSERT_FALSE(broken);
  // The line break appears percent-encoded in the message, so the URL cannot split it over two
  // lines.
  EXPECT_THAT(broken.error().message, HasSubstr("/a%0D%0Ab"));
  EXPECT_EQ(server.connections_accepted(), 0u);
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyToHttpAndOnlyWhenAsked) {
  server.route("GET", "/old", Reply::redirect("/new"));
  server.route("GET", "/new", Reply::text("new place"));
  // The first request is allowed, so the scheme has to be checked again on the redirect target.
  server.route("GET", "/to-file", Reply::redirect("file:///etc/hostname"));
  auto follower = make();
  auto r = run(follower->get(server.url("/old")));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "new place");
  // The response carries the URL that finally answered, not the one asked for.
  EXPECT_EQ(r->url, server.url("/new"));

  auto to_file = run(follower->get(server.url("/to-file")));
  ASSERT_FALSE(to_file);
  EXPECT_THAT(to_file.error().message, HasSubstr("Request to " + server.url("/to-file") + " failed: "));

  auto stayer = make({.follow_redirects = false});
  auto s = run(stayer->get(server.url("/old")));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, 302);
  // With redirects off, Location is handed over as the server sent it, still relative.
  EXPECT_EQ(s->header("Location"), "/new");

  // A request may choose otherwise than its client, either way.
  Request stay(Method::head, server.url("/old"));
  stay.follow_redirects = false;
  auto stayed = run(follower->send(std::move(stay)));
  ASSERT_TRUE(stayed) << stayed.error().message;
  EXPECT_EQ(stayed->status, 302);
  Request follow(Method::get, server.url("/old"));
  follow.follow_redirects = true;
  auto followed = run(stayer->send(std::move(follow)));
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(followed->body, "new place");
}

TEST_F(HttpClientTest, StatusOnlyAnswersOnceTheHeadIsInWithoutWaitingForTheBody) {
  // Each body stalls for good after its head: only a request that stops at the head can answer
  // before the client's time limit.
  server.route("GET", "/page", Reply::text(std::string(1000, 'p'), 200).stalled_after(0));
  server.route("GET", "/gone", Reply::text(std::string(1000, 'g'), 404).stalled_after(3));
  // Status-only must not stop at the redirect's own head; the expected 200 and the length of 1000
  // belong to the page behind it.
  server.route("GET", "/moved", Reply::redirect("/page"));
  server.route("GET", "/silent", Reply::stall());
  auto client = make({.total_timeout = 5s});
  struct Case {
    const char* path;
    long status;
    std::string url;
  } cases[] = {
      {"/page", 200, server.url("/page")},
      {"/gone", 404, server.url("/gone")},
      {"/moved", 200, server.url("/page")},  // the redirect is followed to the page's own head
  };
  for (const auto& c : cases) {
    Request r(Method::get, server.url(c.path));
    r.status_only = true;
    auto response = run(client->send(std::move(r)));
    ASSERT_TRUE(response) << c.path << ": " << response.error().message;
    EXPECT_EQ(response->status, c.status) << c.path;
    EXPECT_EQ(response->url, c.url) << c.path;
    EXPECT_EQ(response->body, "") << c.path;
    // The length is known from the head although none of those 1000 bytes is handed over.
    EXPECT_EQ(response->header("Content-Length"), "1000") << c.path;
  }

  // No head at all is still the time limit's failure.
  auto quick = make({.total_timeout = 300ms});
  Request silent(Method::get, server.url("/silent"));
  silent.status_only = true;
  auto none = run(quick->send(std::move(silent)));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "Request to " + server.url("/silent") + " failed: timed out after 300 ms");
}

TEST_F(HttpClientTest, CutBodyAndDroppedConnectionAreErrors) {
  // The announced length is 100 and the connection ends after 40, hence the 60 bytes in the
  // message. A short body must not pass as a complete one.
  server.route("GET", "/cut", Reply::bytes(std::string(100, 'z')).cut_after(40));
  server.route("GET", "/drop", Reply::dropped());
  auto client = make();
  auto cut = run(client->get(server.url("/cut")));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message,
            "Request to " + server.url("/cut") + " failed: transfer closed with 60 bytes remaining to read");
  auto drop = run(client->get(server.url("/drop")));
  ASSERT_FALSE(drop);
  EXPECT_THAT(drop.error().message, HasSubstr("Request to " + server.url("/drop") + " failed: "));
}

TEST_F(HttpClientTest, DownloadStreamsToAFileWithProgress) {
  std::string big(300 * 1024 + 7, '\0');
  // Values run from 0 to 250 and repeat every 251 bytes, which does not line up with the
  // 65536-byte pieces, so pieces written out of order change the file.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  // 307207 bytes in pieces of 65536 make five sends, leaving room for the two or more progress
  // reports expected below.
  server.route("GET", "/build.bin", Reply::bytes(big).dripped(64 * 1024, 1ms));
  auto client = make();
  TestDir dir;
  const auto target = dir.path() / "build.bin";
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress;
  // The callback need not run on the test's thread, so the list is locked both where it is filled
  // and where it is read.
  std::mutex m;

  auto r = run(client->download(server.url("/build.bin"), target, [&](std::uint64_t got, std::optional<std::uint64_t> total) {
    std::lock_guard lock(m);
    progress.emplace_back(got, total);
  }));

  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  // The bytes went to the file, so the body in memory is empty while body_bytes still counts them.
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(r->body_bytes, big.size());
  EXPECT_EQ(read_file(target), big);
  std::lock_guard lock(m);
  ASSERT_GE(progress.size(), 2u);
  // Reports must grow strictly: a repeated or falling count fails.
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i].first, progress[i - 1].first);
  EXPECT_EQ(progress.back().first, big.size());
  EXPECT_EQ(progress.back().second, big.size());
}

TEST_F(HttpClientTest, DownloadFollowsARedirectToTheFileItself) {
  Reply moved = Reply::redirect("/new.bin").with_header("Content-Type", "text/html");
  // The redirect has a body of its own. It must reach neither the file nor the in-memory answer,
  // so the 14 bytes counted below are those of the target alone.
  moved.body = "<a href=/new.bin>moved</a>";
  server.route("GET", "/old.bin", std::move(moved));
  server.route("GET", "/new.bin", Reply::bytes("the real bytes"));
  auto client = make();
  TestDir dir;
  auto r = run(client->download(server.url("/old.bin"), dir.path() / "f.bin"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body_bytes, 14u);
  EXPECT_EQ(read_file(dir.path() / "f.bin"), "the real bytes");

  auto in_memory = run(client->get(server.url("/old.bin")));
  ASSERT_TRUE(in_memory);
  EXPECT_EQ(in_memory->body, "the real bytes");
}

TEST_F(HttpClientTest, DownloadLeavesNoFileUnlessAWholeSuccessfulBodyArrived) {
  server.route("GET", "/missing.bin", Reply::text("not here", 404));
  server.route("GET", "/cut.bin", Reply::bytes(std::string(100000, 'c')).cut_after(50000));
  server.route("GET", "/empty.bin", Reply::bytes(""));
  auto client = make();
  TestDir dir;

  auto missing = run(client->download(server.url("/missing.bin"), dir.path() / "missing.bin"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  // The body of an error status is kept in memory for the caller, and no file is made from it.
  EXPECT_EQ(missing->body, "not here");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.bin"));

  auto cut = run(client->download(server.url("/cut.bin"), dir.path() / "cut.bin"));
  ASSERT_FALSE(cut);
  // Half of the body had arrived, and still nothing may remain under the target name.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "cut.bin"));

  auto empty = run(client->download(server.url("/empty.bin"), dir.path() / "empty.bin"));
  ASSERT_TRUE(empty) << empty.error().message;
  // An empty body is a complete one, so the file must exist with size zero.
  ASSERT_TRUE(std::filesystem::exists(dir.path() / "empty.bin"));
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "empty.bin"), 0u);

  // The download does not create missing folders, so this target cannot be opened.
  auto unwritable = run(client->download(server.url("/empty.bin"), dir.path() / "no-such-dir" / "f.bin"));
  ASSERT_FALSE(unwritable);
  EXPECT_THAT(unwritable.error().message, HasSubstr("cannot write"));
}

core::Task<void> fetch_into(Client& client, std::string url, std::promise<core::Result<Response>>& out) {
  // The promise belongs to the caller and must live until this line has run. The coroutine still
  // has to finish after the result is set, so a ready future does not mean that the task has
  // ended.
  out.set_value(co_await client.get(url));
}

TEST_F(HttpClientTest, CancellingTheTaskEndsItsRequest) {
  server.route("GET", "/stall", Reply::stall());
  auto client = make();
  core::TaskGroup group(rt.executor());
  std::promise<core::Result<Response>> result;
  auto fut = result.get_future();
  group.spawn(fetch_into(*client, server.url("/stall"), result));
  // Waiting until the server has the request makes sure that the cancel meets a transfer under
  // way, not a task that has yet to start.
  ASSERT_TRUE(server.wait_for_requests(1));
  group.cancel();
  // The route never answers, so a result within 5 s can come from the cancellation.
  ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
  // The group must outlive its task, which still ends after handing over its result.
  test_support::run_task(rt.executor(), group.wait());
  auto r = fut.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Request to " + server.url("/stall") + " failed: cancelled");
}

TEST_F(HttpClientTest, DestroyingTheClientAnswersRequestsStillRunning) {
  server.route("GET", "/stall", Reply::stall());
  auto client = make();
  auto fut = boost::asio::co_spawn(rt.executor(), fetch(*client, server.url("/stall")), boost::asio::use_future);
  ASSERT_TRUE(server.wait_for_requests(1));
  // The request is still in flight here. Destroying the client has to complete it with an error,
  // or the waiting coroutine would never resume.
  client.reset();
  ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
  auto r = fut.get();
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, HasSubstr("the HTTP client was shut down"));
}

TEST(SharedHttpClient, IsOneInstanceWithTheLauncherAgentAndTenSecondLimit) {
  // The options are read without making a client, so the defaults can be checked one by one.
  auto o = core::http::shared_client_options();
  EXPECT_EQ(o.user_agent, "tervane-launcher/0.9.1");
  EXPECT_EQ(o.total_timeout, std::chrono::milliseconds(10000));
  EXPECT_TRUE(o.follow_redirects);
  EXPECT_EQ(o.stall_timeout, std::nullopt);
  // 4u << 20 is 4 MiB.
  EXPECT_EQ(o.max_body_bytes, 4u << 20);
  EXPECT_TRUE(o.test_ca_pem.empty());

  std::vector<std::thread> threads;
  std::mutex m;
  std::set<Client*> seen;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // The call is made outside the lock so that the threads can overlap in it; the lock protects
      // just the set. Two instances would leave two addresses in it.
      auto* c = &core::http::shared_client();
      std::lock_guard lock(m);
      seen.insert(c);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(&core::http::shared_client(), *seen.begin());
  EXPECT_EQ(core::http::shared_client().options().user_agent, "tervane-launcher/0.9.1");
  EXPECT_EQ(core::http::shared_client().options().total_timeout, std::chrono::milliseconds(10000));
}

TEST(SharedHttpClient, TestsCanReplaceItToTrustTheTestCa) {
  HttpsServer server;
  server.route("GET", "/", Reply::text("hello"));
  Client& before = core::http::shared_client();
  // The new client starts from the shared options and adds the test CA, which is why the usual
  // user agent is still expected at the end. References taken earlier keep pointing to the old
  // client, so callers must fetch it again.
  core::http::testing::replace_shared_client(
      test_support::trusting_test_ca(core::http::shared_client_options()));
  Client& after = core::http::shared_client();
  EXPECT_NE(&before, &after);
  // The shared client is never destroyed, so its thread may still be handing back when the test
  // ends: run on this thread's own io_context.
  auto r = test_support::run_here(fetch(after, server.url("/")));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "hello");
  EXPECT_EQ(server.requests().at(0).header("User-Agent"), "tervane-launcher/0.9.1");
}

}  // namespace
