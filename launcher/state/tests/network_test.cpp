/*
 * Drives the address lookup and the web file probe to completion and compares returned values,
 * error texts and log records. Table cases for addresses answer from FakeResolver, so the test can
 * also check which names were looked up and in what order; the localhost case goes through the
 * machine's own resolver. The probe cases talk to a local HTTPS server, whose routes are
 * registered before the first request, through a client that trusts the test certificate
 * authority.
 */
#include "state/network.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "test_support/https_server.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/run_here.hpp"
#include "test_support/run_task.hpp"
#include "test_support/test_pki.hpp"

namespace {

namespace ip = boost::asio::ip;
using test_support::LogCapture;
using test_support::Reply;
using namespace std::chrono_literals;

// --- resolve_server_address -------------------------------------------------------------------------

// Answers from a table instead of the network, and remembers what it was asked.
struct FakeResolver {
  // Copied by get(), so entries added after that call are not seen by the resolver it returned.
  std::map<std::string, std::vector<ip::address>> answers;
  // Shared rather than copied, so that names recorded inside a resolver's copy are visible through
  // the original object.
  std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> m = std::make_shared<std::mutex>();

  state::Resolver get() const {
    // The captures live in the closure, not in the coroutine frame, so the resolver must outlive
    // the task it hands out.
    return [answers = answers, asked = asked, m = m](std::string host) -> core::Task<core::Result<std::vector<ip::address>>> {
      // Held for the whole body, which is fine because nothing is awaited between here and the
      // co_return statements.
      std::lock_guard lock(*m);
      asked->push_back(host);
      auto it = answers.find(host);
      // An unlisted name is an error, while a listed name with no addresses succeeds with an empty
      // vector. The cases below expect the same message for both.
      if (it == answers.end()) co_return core::fail("Name or service not known");
      co_return it->second;
    };
  }
};

TEST(ResolveServerAddress, LiteralsPortsAndNamesThroughTheResolverSeam) {
  core::Runtime rt(1);
  FakeResolver fake;
  // The IPv6 address comes first and two IPv4 ones follow, so only picking the first IPv4 answer
  // gives 10.0.0.7.
  fake.answers["game.test"] = {ip::make_address("::1"), ip::make_address("10.0.0.7"), ip::make_address("10.0.0.8")};
  fake.answers["v6only.test"] = {ip::make_address("2001:db8::1")};
  fake.answers["empty.test"] = {};

  struct Case {
    std::string address;
    std::string expected;  // the address, or the error text
    bool ok;
  };
  const std::vector<Case> cases = {
      {"1.2.3.4", "1.2.3.4", true},
      {"1.2.3.4:80", "1.2.3.4:80", true},
      {"1.2.3.4:+80", "1.2.3.4:+80", true},
      {"1.2.3.4:80:whatever", "1.2.3.4:80:whatever", true},
      {"1.2.3.4:", "cannot parse integer from empty string", false},
      {"1.2.3.4::80", "cannot parse integer from empty string", false},
      {"1.2.3.4:8a", "invalid digit found in string", false},
      {"1.2.3.4:-1", "invalid digit found in string", false},
      {"1.2.3.4:+", "invalid digit found in string", false},
      {"1.2.3.4:65535", "1.2.3.4:65535", true},
      {"1.2.3.4:65536", "number too large to fit in target type", false},
      {"1.2.3.4:99999a", "number too large to fit in target type", false},
      {"game.test", "10.0.0.7:23000", true},
      {"game.test:4000", "10.0.0.7:4000", true},
      {"game.test:4000:9", "10.0.0.7:4000", true},
      {"game.test:00080", "10.0.0.7:80", true},
      {"game.test:x", "invalid digit found in string", false},
      {"v6only.test", "Failed to resolve game server address v6only.test", false},
      {"empty.test:5", "Failed to resolve game server address empty.test:5", false},
      {"nowhere.test:99", "Failed to resolve game server address nowhere.test:99", false},
      {"01.2.3.4", "Failed to resolve game server address 01.2.3.4", false},
  };
  for (const auto& c : cases) {
    auto r = test_support::run_task(rt.executor(), state::resolve_server_address(c.address, fake.get()));
    if (c.ok) {
      ASSERT_TRUE(r) << c.address << ": " << r.error().message;
      EXPECT_EQ(*r, c.expected) << c.address;
    } else {
      // The streamed text is evaluated only on failure, which is exactly when r holds a value to
      // dereference.
      ASSERT_FALSE(r) << c.address << " gave " << *r;
      EXPECT_EQ(r.error().message, c.expected) << c.address;
    }
  }
  // Literals and bad ports never reach the resolver.
  EXPECT_THAT(*fake.asked, ::testing::ElementsAre("game.test", "game.test", "game.test", "game.test", "v6only.test",
                                                  "empty.test", "nowhere.test", "01.2.3.4"));
}

TEST(ResolveServerAddress, LocalhostThroughTheSystemResolver) {
  core::Runtime rt(1);
  // Must exist before the first lookup, as both lookups are counted at the end. Their messages are
  // equal because the port is not part of the text.
  LogCapture log("gravlin::util");
  auto plain = test_support::run_task(rt.executor(), state::resolve_server_address("localhost"));
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(*plain, "127.0.0.1:23000");
  auto with_port = test_support::run_task(rt.executor(), state::resolve_server_address("localhost:8080"));
  ASSERT_TRUE(with_port) << with_port.error().message;
  EXPECT_EQ(*with_port, "127.0.0.1:8080");
  EXPECT_EQ(log.count(spdlog::level::debug, "Resolved localhost to 127.0.0.1"), 2u);
}

// --- web_file_exists -----------------------------------------------------------------------------------

TEST(WebFileExists, TrueOnlyFor2xxAndWarnsOnlyWhenNoAnswerCame) {
  core::Runtime rt(1);
  test_support::HttpsServer server;
  // Registered for GET only, yet expected to answer the probe, which the last loop requires to be
  // HEAD.
  server.route("GET", "/here.png", Reply::bytes("png"));
  server.route("HEAD", "/broken", Reply::text("", 500));
  server.route("HEAD", "/stuck", Reply::stall());
  // The short limit ends the stalled case after 300 ms instead of leaving it hanging.
  auto client = core::http::Client::create(test_support::trusting_test_ca({.total_timeout = 300ms}));
  ASSERT_TRUE(client);
  std::uint16_t closed_port;
  {
    // Destroyed at the end of the block, before its port goes into a URL, so no test server
    // answers there.
    test_support::HttpsServer gone;
    closed_port = gone.port();
  }
  const std::string warning = "Failed to check if web file exists: ";

  struct Case {
    std::string url;
    bool exists;
    // Separate from exists because false has two causes: an answer such as 404 or 500 is silent,
    // while a timeout, a failed connection or an unsupported scheme logs one warning.
    bool warned;
  };
  const std::vector<Case> cases = {
      {server.url("/here.png"), true, false},
      {server.url("/missing.png"), false, false},
      {server.url("/broken"), false, false},
      {server.url("/stuck"), false, true},
      {"https://127.0.0.1:" + std::to_string(closed_port) + "/x", false, true},
      {"file:///etc/hostname", false, true},
  };
  for (const auto& c : cases) {
    // Created anew in each round, so the records belong to this URL alone.
    LogCapture log("gravlin::util");
    bool exists = test_support::run_task(rt.executor(), state::web_file_exists(c.url, **client));
    EXPECT_EQ(exists, c.exists) << c.url;
    auto records = log.records();
    if (c.warned) {
      ASSERT_EQ(records.size(), 1u) << c.url;
      EXPECT_EQ(records[0].level, spdlog::level::warn);
      EXPECT_THAT(records[0].message, ::testing::StartsWith(warning)) << c.url;
      EXPECT_THAT(records[0].message, ::testing::HasSubstr(c.url));
    } else {
      EXPECT_TRUE(records.empty()) << c.url << ": " << records[0].message;
    }
  }
  for (const auto& req : server.requests()) {
    EXPECT_EQ(req.method, "HEAD");
    EXPECT_EQ(req.body, "");
  }
}

TEST(WebFileExists, UsesTheSharedClient) {
  test_support::HttpsServer server;
  server.route("GET", "/launcher/icon.png", Reply::bytes("png"));
  // Has to come before the probe, which is called without a client here. Starting from the shared
  // options keeps the User-Agent checked below.
  core::http::testing::replace_shared_client(test_support::trusting_test_ca(core::http::shared_client_options()));
  EXPECT_TRUE(test_support::run_here(state::web_file_exists(server.url("/launcher/icon.png"))));
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].header("User-Agent"), "tervane-launcher/0.9.1");
}

}  // namespace
