// The event feed against a WebSocket server that is not ours (Python's websockets, feed_peer.py),
// over TLS with the test CA.
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <mutex>

#include "core/task_group.hpp"
#include "presence/feed.hpp"
#include "test_support/presence/script_peer.hpp"
#include "test_support/presence/test_env.hpp"
#include "test_support/test_dir.hpp"
#include "test_support/test_pki.hpp"

namespace presence {
namespace {

using namespace std::chrono_literals;
using presence_test::run;
using spdlog::level::debug;
using spdlog::level::trace;
using spdlog::level::warn;

// The temporary stream is closed at the end of the statement, so the file is complete before
// anything else reads it.
void write_file(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// A feed server on `host` presenting a certificate of this PKI.
class FeedPeer {
 public:
  // The certificate and key are written while the peer's arguments are built, so they are on disk
  // before the script starts. That relies on dir_ being declared before peer_.
  FeedPeer(const test_support::TestPki& pki, const std::string& host = "127.0.0.1")
      : peer_("feed_peer.py", {host, cert_file(pki), key_file(pki)}) {
    // The port is known only from this event. Waiting for it also means that a test cannot connect
    // before the server listens.
    auto listening = peer_.next_event("listening");
    if (listening) port_ = static_cast<std::uint16_t>(listening->root().find("port")->unsigned_integer());
  }
  // The host may be another name for the address the peer is bound to, as with localhost.
  std::string endpoint(const std::string& host = "127.0.0.1") const { return host + ":" + std::to_string(port_); }
  // Sends a command and waits until the peer has carried it out.
  void send(const std::string& command) {
    peer_.send(command);
    peer_.next_event("done");
  }
  // The message travels as a string inside a JSON command, so its own quotes are escaped:
  // "Started" is sent as "\"Started\"".
  void text(const std::string& json) { send(R"({"op":"text","data":)" + quoted(json) + "}"); }
  void binary(const std::string& json) { send(R"({"op":"binary","data":)" + quoted(json) + "}"); }
  std::optional<core::json::Document> request() { return peer_.next_event("request"); }
  // Requests the peer received so far.
  std::size_t requests_so_far() {
    // A round trip first, so that requests the peer had already seen are reported before they are
    // counted. Counting does not take them.
    send(R"({"op":"sync"})");
    return peer_.untaken_count("request");
  }
  bool closed() { return peer_.next_event("closed").has_value(); }

 private:
  std::string cert_file(const test_support::TestPki& pki) {
    write_file(dir_.path() / "cert.pem", pki.server_cert_pem);
    return (dir_.path() / "cert.pem").string();
  }
  std::string key_file(const test_support::TestPki& pki) {
    write_file(dir_.path() / "key.pem", pki.server_key_pem);
    return (dir_.path() / "key.pem").string();
  }
  static std::string quoted(const std::string& s) {
    std::string out;
    core::json::append_quoted(out, s);
    return out;
  }

  // Must stay above peer_: the constructor needs the folder first, and it is removed only after
  // the peer is gone.
  TestDir dir_;
  presence_test::ScriptPeer peer_;
  std::uint16_t port_ = 0;
};

// Stands in for the presence refresh and records each call.
struct Refreshes {
  struct Call {
    std::optional<std::string> state;
    std::string endpoint;
    std::chrono::system_clock::time_point launch_time;
  };
  std::mutex m;
  std::vector<Call> calls;

  static core::Task<void> nothing() { co_return; }
  // The lambda is a plain function that returns a ready-made empty task. The call is therefore
  // recorded when it is made, even if the task is never awaited, and the lock is not held across a
  // suspension. The recorder keeps a pointer to this object, which has to outlive the feed.
  PresenceRefresh recorder() {
    return [this](std::optional<std::string> state, std::string endpoint, std::chrono::system_clock::time_point t) {
      std::lock_guard lock(m);
      calls.push_back({std::move(state), std::move(endpoint), t});
      return nothing();
    };
  }
};

// Trusts the CA of the given PKI, by default the one whose certificates the ordinary peers
// present.
FeedOptions trusting(const test_support::TestPki& pki = test_support::test_pki()) {
  FeedOptions o;
  o.test_ca_pem = pki.ca_cert_pem;
  o.open_limit = 10s;
  return o;
}

core::Result<FeedSocket> open(const std::string& endpoint, const std::string& token, FeedOptions o = trusting()) {
  return run(open_feed_socket(endpoint, token, std::move(o)));
}

// An arbitrary fixed time; what matters is that each refresh receives exactly this value.
const auto kLaunch = std::chrono::system_clock::time_point(std::chrono::seconds(1766840000));

// An open feed from a trusted peer, its records and its refreshes.
class FeedRun : public ::testing::Test {
 protected:
  // EXPECT and not ASSERT, because an ASSERT cannot return from a function with a result. On
  // failure the caller gets an empty socket.
  FeedSocket open_socket() {
    auto socket = open(peer.endpoint(), "t");
    EXPECT_TRUE(socket) << socket.error().message;
    return socket ? std::move(*socket) : FeedSocket();
  }
  // Not a coroutine itself: the socket is opened here, blocking the test's thread, and only the
  // returned task runs on the executor. When start() returns, the connection is therefore already
  // open.
  core::Task<void> feed() { return run_feed_socket(open_socket(), peer.endpoint(), kLaunch, refreshes.recorder()); }
  std::future<void> start() {
    return boost::asio::co_spawn(presence_test::runtime().executor(), feed(), boost::asio::use_future);
  }

  FeedPeer peer{test_support::test_pki()};
  // Collects records for the whole test, so a test that runs several feeds sees their totals.
  test_support::LogCapture log{"gravlin"};
  Refreshes refreshes;
};

TEST(Feed, OpensWithTheUserAgentAndTheBearerToken) {
  FeedPeer peer(test_support::test_pki());
  EXPECT_EQ(feed_url("h:1"), "wss://h:1/feed");
  auto socket = open(peer.endpoint(), "tok-123");
  ASSERT_TRUE(socket) << socket.error().message;
  auto r = peer.request();
  ASSERT_TRUE(r);
  auto root = r->root();
  EXPECT_EQ(root.find("path")->string(), "/feed");
  EXPECT_EQ(root.find("user_agent")->string(), "tervane-launcher/0.9.1");
  EXPECT_EQ(root.find("authorization")->string(), "Bearer tok-123");
  EXPECT_TRUE(root.find("sni")->is_null());  // no server name for an IP address

  // The same server reached by name. Verification passes both times, so the test certificate must
  // cover the address as well as localhost.
  auto by_name = open(peer.endpoint("localhost"), "tok-123");
  ASSERT_TRUE(by_name) << by_name.error().message;
  auto named = peer.request();
  ASSERT_TRUE(named);
  EXPECT_EQ(named->root().find("sni")->string(), "localhost");
}

TEST_F(FeedRun, MessagesRefreshThePresenceInOrderAndACloseEndsTheFeed) {
  auto feed = start();

  struct Message {
    bool binary;
    std::string json;
  };
  // Four of these should refresh the presence: two PlayerEntered and two PlayerLeft. Started is
  // only logged, and the unreadable ones are logged and skipped, with the feed going on to the
  // next message.
  const Message messages[] = {
      {false, R"("Started")"},
      {false, R"({"Started":null})"},
      {false, R"( {"PlayerEntered":"ana"} )"},
      {false, R"({"PlayerLeft":"ana"})"},
      {false, R"("PlayerLeft")"},
      {false, R"({"Teleported":"x"})"},
      {false, R"({"PlayerEntered":"a","PlayerLeft":"b"})"},
      {false, R"({"PlayerEntered":5})"},
      {true, R"( {"PlayerEntered":"ana"} )"},  // a binary copy of the text message
      {true, R"(not json)"},
      {false, R"({"PlayerLeft":"ana"})"},
  };
  std::vector<std::pair<spdlog::level::level_enum, std::string>> expected;
  for (const auto& m : messages) {
    m.binary ? peer.binary(m.json) : peer.text(m.json);
    // The expected log is derived from the parser itself, so this test is about what the feed does
    // with the outcome. The parser's own results are pinned in the GameEvent tests.
    auto event = parse_game_event(m.json);
    if (!event) {
      expected.emplace_back(debug, std::string(m.binary ? "Failed to parse feed event from binary: " : "Failed to parse feed event: ") +
                                       event.error().message);
      continue;
    }
    if (m.binary) expected.emplace_back(trace, "Parsed feed event: " + debug_form(*event));
    expected.emplace_back(trace, "Received feed event: " + debug_form(*event));
  }
  // Messages on one connection arrive in order, so once the feed has ended on this close it has
  // dealt with everything sent before.
  peer.send(R"({"op":"close","code":1000,"reason":"bye"})");
  ASSERT_EQ(feed.wait_for(10s), std::future_status::ready);
  feed.get();
  expected.emplace_back(debug, R"(Feed WebSocket closed: CloseFrame { code: 1000, reason: "bye" })");

  std::vector<std::pair<spdlog::level::level_enum, std::string>> seen;
  for (const auto& r : log.records()) seen.emplace_back(r.level, r.message);
  // The full list is compared, so a missing, extra or misplaced record fails.
  EXPECT_EQ(seen, expected);
  // Spelled out for two of them: the binary copy adds one trace record before the usual one.
  const std::pair<spdlog::level::level_enum, std::string> binary_copy[] = {
      {trace, R"(Parsed feed event: PlayerEntered("ana"))"}, {trace, R"(Received feed event: PlayerEntered("ana"))"}};
  EXPECT_NE(std::search(seen.begin(), seen.end(), std::begin(binary_copy), std::end(binary_copy)), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), std::pair(debug, std::string(R"(Failed to parse feed event: invalid type: unit variant, expected newtype variant)"))),
            seen.end());

  std::lock_guard lock(refreshes.m);
  ASSERT_EQ(refreshes.calls.size(), 4u);
  // An entering player becomes the state; a leaving one clears it.
  const std::optional<std::string> states[] = {"ana", std::nullopt, "ana", std::nullopt};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(refreshes.calls[i].state, states[i]) << i;
    EXPECT_EQ(refreshes.calls[i].endpoint, peer.endpoint());
    EXPECT_EQ(refreshes.calls[i].launch_time, kLaunch);
  }
  // The parse failures in the table carry the reader's texts.
  EXPECT_EQ(parse_game_event(R"({"PlayerEntered":5})").error().message,
            "invalid type: integer `5`, expected a string at line 1 column 18");
}

// Unlike a close frame, which is logged at debug level, a connection that just ends is a warning.
TEST_F(FeedRun, ADroppedConnectionEndsTheFeedWithAWarning) {
  auto feed = start();
  peer.text(R"({"PlayerEntered":"ana"})");
  peer.send(R"({"op":"drop"})");
  ASSERT_EQ(feed.wait_for(10s), std::future_status::ready);
  auto warnings = log.matching(warn, "Feed WebSocket error: ");
  ASSERT_EQ(warnings.size(), 1u);
  // The reason comes from the lower layers and may vary, so it only has to be there.
  EXPECT_GT(warnings[0].size(), std::string("Feed WebSocket error: ").size());
  EXPECT_EQ(refreshes.calls.size(), 1u);
}

// Each round opens a new feed to the same peer, reads a good message and one at the size limit,
// and then meets the message that ends it.
TEST_F(FeedRun, ARefusedMessageEndsTheFeedNamingWhyItWasRefused) {
  struct Case {
    std::string command, warning;
  };
  const std::string at_cap(feed_message_cap, 'x');
  // The first two are one byte over the cap, as text and as binary. The others are given in hex,
  // because a JSON string cannot carry the invalid UTF-8 they need.
  const std::vector<Case> cases = {
      {R"({"op":"text","data":")" + at_cap + "x\"}", "Feed WebSocket error: a message is larger than the 64 KiB limit"},
      {R"({"op":"binary","data":")" + at_cap + "x\"}", "Feed WebSocket error: a message is larger than the 64 KiB limit"},
      {R"({"op":"raw_text","hex":"7b22506c61796572456e7465726564223a22ff227d"})",
       "Feed WebSocket error: a text message is not valid UTF-8"},
      {R"({"op":"raw_text","hex":"22c3"})", "Feed WebSocket error: a text message is not valid UTF-8"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto feed = start();
    peer.text(R"({"PlayerEntered":"ana"})");
    // "Started" with its quotes is 9 characters, so the padding brings the message to the cap
    // exactly: 65527 spaces for 64 KiB. Trailing spaces do not disturb the parser.
    peer.text(R"("Started")" + std::string(feed_message_cap - 9, ' '));  // at the cap: still read
    peer.send(c.command);
    ASSERT_EQ(feed.wait_for(10s), std::future_status::ready) << c.warning;
    auto warnings = log.matching(warn, "Feed WebSocket error: ");
    // The log spans all rounds, so round i has i + 1 warnings and the last one belongs to it.
    ASSERT_EQ(warnings.size(), i + 1) << c.command.substr(0, 40);
    EXPECT_EQ(warnings.back(), c.warning) << c.command.substr(0, 40);
    EXPECT_EQ(log.count(trace, "Received feed event: Started"), i + 1);
  }
}

TEST_F(FeedRun, CancellingEndsTheFeedQuietlyAndDropsTheConnection) {
  core::TaskGroup group(presence_test::runtime().executor());
  group.spawn(feed());
  // Returns once the peer has sent the message, which does not say whether the feed has handled
  // it. That is why no refresh is checked here.
  peer.text(R"({"PlayerEntered":"ana"})");
  group.cancel();
  // The feed must have ended before the log is read, or a late warning would be missed.
  run(group.wait(), 10s);
  EXPECT_TRUE(peer.closed());
  for (const auto& r : log.records()) EXPECT_NE(r.level, warn) << r.message;
}

// Every opening here must fail before a request reaches the server, so each peer is also asked how
// many it received.
TEST(Feed, NothingIsOpenedWithoutTrustOrWithABadToken) {
  FeedPeer stranger(test_support::other_pki());
  auto untrusted = open(stranger.endpoint(), "t");
  ASSERT_FALSE(untrusted);
  EXPECT_NE(untrusted.error().message.find("certificate verify failed"), std::string::npos) << untrusted.error().message;
  EXPECT_EQ(stranger.requests_so_far(), 0u);

  // Our CA, but the certificate does not name this address.
  FeedPeer elsewhere(test_support::test_pki(), "127.0.0.2");
  auto wrong_host = open(elsewhere.endpoint("127.0.0.2"), "t");
  ASSERT_FALSE(wrong_host);
  EXPECT_NE(wrong_host.error().message.find("certificate verify failed"), std::string::npos) << wrong_host.error().message;
  EXPECT_EQ(elsewhere.requests_so_far(), 0u);

  FeedPeer peer(test_support::test_pki());
  // A line break in a header value would end the header and let the rest pass as another one. The
  // last token is given its length, since the NUL would otherwise cut it to one character.
  const std::string tokens[] = {"t\r\nX-Injected: 1", "t\n", std::string("t\0u", 3)};
  for (const auto& token : tokens) {
    auto refused = open(peer.endpoint(), token);
    ASSERT_FALSE(refused);
    // Named, never shown: the token is a secret.
    EXPECT_EQ(refused.error().message, "Invalid value for HTTP header Authorization: line breaks and NUL are not allowed");
  }
  EXPECT_EQ(peer.requests_so_far(), 0u);

  // The port must be a number; the message repeats the endpoint, which unlike the token is no
  // secret.
  auto bad_endpoint = open("127.0.0.1:notaport", "t");
  ASSERT_FALSE(bad_endpoint);
  EXPECT_EQ(bad_endpoint.error().message, "Invalid feed endpoint: 127.0.0.1:notaport");
}

}  // namespace
}  // namespace presence
