/*
 * Tests how ClientConnection reads lines, exact counts and single fills, over a real loopback
 * connection. Each test writes from the far socket, runs one coroutine at a time on the runtime
 * and compares the text it returns. Several also look at the bytes left pending, since a later
 * read depends on them.
 */
#include <gtest/gtest.h>

#include "peers.hpp"
#include "pelrox/conn.hpp"
#include "test_support/run_task.hpp"

namespace {

using namespace pelrox;
using namespace std::chrono_literals;

// A connected pair: `near` is wrapped by the connection under test, `far` is the peer.
struct Pair {
  // Declared before the sockets so that it is destroyed after them, as they use its executor.
  core::Runtime rt{2};
  tcp::socket near{rt.executor()}, far{rt.executor()};
  Pair() {
    tcp::acceptor a(rt.executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    // A blocking connect finishes once the listening socket has queued it, so one thread can
    // connect first and accept afterwards. Port 0 lets the system pick a free port.
    far.connect(a.local_endpoint());
    near = a.accept();
  }
  void send(std::string_view s) { asio::write(far, asio::buffer(s.data(), s.size())); }
  // Ends only the sending direction: the peer reads what was sent and then sees the end.
  void close_far() { far.shutdown(tcp::socket::shutdown_send); }
};

core::Task<std::string> line_of(ClientConnection& c, std::size_t max) {
  auto r = co_await c.read_line(max);
  co_return r ? "line:" + *r : "error:" + r.error().text();
}

TEST(ReadLine, OnlyCrLfEndsALine) {
  Pair p;
  ClientConnection c(std::move(p.near), 4096);
  p.send("GET / HTTP/1.1\r\nabc\ndef\r\n\r\nrest");
  EXPECT_EQ(test_support::run_task(p.rt.executor(), line_of(c, unbounded_line)), "line:GET / HTTP/1.1");
  // A bare line feed is part of the line, and the empty line after it comes back as empty text,
  // not as an error.
  EXPECT_EQ(test_support::run_task(p.rt.executor(), line_of(c, unbounded_line)), "line:abc\ndef");
  EXPECT_EQ(test_support::run_task(p.rt.executor(), line_of(c, unbounded_line)), "line:");
  p.close_far();
  EXPECT_EQ(test_support::run_task(p.rt.executor(), line_of(c, unbounded_line)),
            "error:Connection closed before line terminator");
  // The unfinished line isn't lost when the peer closes: its bytes stay pending after the error.
  EXPECT_EQ(std::string(c.pending().begin(), c.pending().end()), "rest");
}

TEST(ReadLine, ByteByByteAcrossReadsAndBounded) {
  Pair p;
  ClientConnection c(std::move(p.near), 1);  // every read brings one byte
  p.send("ab\r\n0123456789\r\n");
  EXPECT_EQ(test_support::run_task(p.rt.executor(), line_of(c, 4)), "line:ab");
  // The limit of 4 lets "ab" through but not the ten digits.
  EXPECT_EQ(test_support::run_task(p.rt.executor(), line_of(c, 4)), "error:Line too long");
}

TEST(ReadLine, InvalidUtf8LeavesPendingUntouched) {
  Pair p;
  ClientConnection c(std::move(p.near), 4096);
  p.send("a\xFF\r\n");
  EXPECT_EQ(test_support::run_task(p.rt.executor(), line_of(c, unbounded_line)),
            "error:stream did not contain valid UTF-8");
  // All four bytes, the line end included, are still there, so a failed decode consumes nothing.
  EXPECT_EQ(c.pending().size(), 4u);
}

// Walks through "wxyz": "wx" is read and put back, the next read fills its three-byte area with
// "wxy", and a count of zero succeeds with nothing. Asking for ten bytes then fails, as only "z"
// is left before the end.
core::Task<std::string> exact_then_some(ClientConnection& c) {
  auto two = co_await c.read_exact_bytes(2);
  if (!two) co_return "error:" + two.error().text();
  c.unread(*two);
  std::vector<std::uint8_t> area(3);
  auto n = co_await c.read_some(area);  // from pending first, never more than the area
  std::string out(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(*n));
  auto none = co_await c.read_exact_bytes(0);
  out += "|" + std::to_string(none->size());
  auto rest = co_await c.read_exact_bytes(10);
  out += "|" + (rest ? std::string(rest->begin(), rest->end()) : "error:" + rest.error().text());
  co_return out;
}

TEST(ReadExact, UnreadBytesComeFirstAndEarlyCloseFails) {
  Pair p;
  ClientConnection c(std::move(p.near), 4096);
  p.send("wxyz");
  p.close_far();
  EXPECT_EQ(test_support::run_task(p.rt.executor(), exact_then_some(c)), "wxy|0|error:Connection closed");
}

core::Task<std::string> fill_with_deadline(ClientConnection& c) {
  // The deadline is a fixed point in time, not a limit for each read. The peer sends nothing and
  // stays open, so only the deadline can end the fill.
  c.set_read_deadline(std::chrono::steady_clock::now() + 100ms);
  auto n = co_await c.fill_buffer();
  co_return n ? std::to_string(*n) : n.error().text();
}

TEST(FillBuffer, DeadlineDropsASilentPeer) {
  Pair p;
  ClientConnection c(std::move(p.near), 4096);
  EXPECT_EQ(test_support::run_task(p.rt.executor(), fill_with_deadline(c), 5s), "Timed out waiting for data");
}

}  // namespace
