#include "pelrox/forward.hpp"

#include <boost/asio/compose.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <cerrno>
#include <cstring>

#include "common/loggers.hpp"
#include "core/async.hpp"

namespace pelrox {
namespace {

using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

// Per direction. Larger than a socket read of the handshake: at 8 KiB a bulk transfer is bound by
// system calls and falls well behind other SOCKS servers; 64 KiB matches the socket buffers.
constexpr std::size_t relay_buffer_size = 64 * 1024;

// A relay's buffer, taken from the blocks that earlier relays on this thread gave back. A
// forwarded request relays once per connection: a fresh block each time costs the allocator's
// work on a large block (and its pages faulted in again after the heap was trimmed) for a
// response of a few kilobytes. The contents are never read before they are written.
class RelayBuffer {
 public:
  RelayBuffer() : block_(take()) {}
  ~RelayBuffer() { give_back(std::move(block_)); }
  RelayBuffer(const RelayBuffer&) = delete;
  RelayBuffer& operator=(const RelayBuffer&) = delete;
  std::span<std::uint8_t> bytes() { return {block_.get(), relay_buffer_size}; }

 private:
  using Block = std::unique_ptr<std::uint8_t[]>;
  // Enough for the relays one thread runs at a time under a light load, little held when idle.
  static constexpr std::size_t kept = 4;
  struct Spare {
    std::vector<Block> blocks;
    ~Spare() { gone() = true; }
  };
  // Set once this thread's spare blocks are freed (a relay still ending then frees its own):
  // trivially destructible, so it can be read to the thread's very end.
  static bool& gone() {
    thread_local bool g = false;
    return g;
  }
  static std::vector<Block>& spare() {
    thread_local Spare s;
    return s.blocks;
  }
  static Block take() {
    if (gone() || spare().empty()) return Block(new std::uint8_t[relay_buffer_size]);
    Block b = std::move(spare().back());
    spare().pop_back();
    return b;
  }
  static void give_back(Block b) {
    if (gone()) return;
    auto& s = spare();
    if (s.size() < kept) s.push_back(std::move(b));
  }
  Block block_;
};

struct Resolved {
  std::optional<tcp::endpoint> first;
  std::string error;  // set when the lookup failed
};

Resolved lookup(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  auto service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) {
    return {std::nullopt, rc == EAI_SYSTEM ? std::string(std::strerror(errno)) : std::string(::gai_strerror(rc))};
  }
  Resolved r;
  if (res) {
    tcp::endpoint ep;
    std::memcpy(ep.data(), res->ai_addr, res->ai_addrlen);
    ep.resize(res->ai_addrlen);
    r.first = ep;
  }
  ::freeaddrinfo(res);
  return r;
}

// The newest moment a byte moved; shared by both directions and the watchdog.
struct Activity {
  std::atomic<Clock::rep> last{Clock::now().time_since_epoch().count()};
  void touch() { last.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }
  Clock::time_point at() const { return Clock::time_point(Clock::duration(last.load(std::memory_order_relaxed))); }
};

// Completes without an error once `idle` has passed with no byte moving, or with the error of its
// cancellation. One timer for the whole relay, set again only when it runs out; an operation of
// its own rather than a task, so that ending it costs no unwinding.
template <class Token>
auto idle_watch(asio::steady_timer& timer, const Activity& activity, std::chrono::nanoseconds idle, Token&& token) {
  const auto limit = std::chrono::duration_cast<Clock::duration>(idle);
  return asio::async_compose<Token, void(boost::system::error_code)>(
      [&timer, &activity, limit, armed = false](auto& self, boost::system::error_code ec = {}) mutable {
        if (armed) {
          if (ec) return self.complete(ec);
          if (Clock::now() >= activity.at() + limit) return self.complete({});
        }
        armed = true;
        timer.expires_at(activity.at() + limit);
        timer.async_wait(std::move(self));
      },
      token, timer);
}

// Runs the relay task against the idle watch: nullopt when the watch ran out first (the relay was
// cancelled then), else the task's own result.
template <class T>
core::Task<std::optional<T>> unless_idle(core::Task<T> relay, Activity& activity, std::chrono::nanoseconds idle) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  auto [order, failure, result, watch_ec] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(ex, std::move(relay), asio::deferred),
                                                       idle_watch(timer, activity, idle, asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::deferred);
  if (order[0] == 1 && !watch_ec) co_return std::nullopt;
  if (failure) std::rethrow_exception(failure);
  co_return std::move(result);
}

// The first failure of either direction; the other direction's failure (its cancellation) is not kept.
struct FirstError {
  std::optional<IoError> error;
  [[noreturn]] void raise(IoError e) {
    if (!error) error = std::move(e);
    throw std::runtime_error("relay direction failed");
  }
  IoError take() { return error ? *error : IoError{IoError::Kind::other, "relay failed", {}}; }
};

// Copies through a buffer to the source's end of stream.
template <class Source>
core::Task<IoResult<void>> pump(BufferedConnection<Source>& from, ClientConnection& to, std::uint64_t& count,
                                Activity& activity, bool half_close) {
  RelayBuffer buffer;
  for (;;) {
    auto n = co_await from.read_some(buffer.bytes());
    if (!n) co_return std::unexpected(n.error());
    if (*n == 0) break;
    activity.touch();
    auto w = co_await to.write_all(std::span<const std::uint8_t>(buffer.bytes().data(), *n));
    if (!w) co_return std::unexpected(w.error());
    count += *n;
    activity.touch();
  }
  if (half_close) {
    auto s = to.shutdown_write();
    if (!s) co_return std::unexpected(s.error());
  }
  co_return IoResult<void>{};
}

// pump for one direction of two: throws on failure, so that the first failing direction cancels
// the other.
template <class Source>
core::Task<void> pump_or_raise(BufferedConnection<Source>& from, ClientConnection& to, std::uint64_t& count,
                               Activity& activity, bool half_close, FirstError& failed) {
  auto r = co_await pump(from, to, count, activity, half_close);
  if (!r) failed.raise(r.error());
}

std::atomic<bool> g_splice{true};

IoError errno_error(int err) { return IoError::from(boost::system::error_code(err, boost::system::system_category())); }

// A pipe that carries one direction's bytes from socket to socket inside the kernel.
struct Pipe {
  int read_end = -1, write_end = -1;
  Pipe() {
    if (!g_splice.load(std::memory_order_relaxed)) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read_end = fds[0];
    write_end = fds[1];
    // 256 KiB rather than the default 64 KiB: fewer calls per byte moved (where the kernel
    // refuses, the default serves).
    (void)::fcntl(write_end, F_SETPIPE_SZ, 256 * 1024);
  }
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  explicit operator bool() const { return read_end >= 0; }
};

// Until the socket can be read or written; a failed wait ends the direction.
core::Task<void> wait_until(tcp::socket& socket, tcp::socket::wait_type what, FirstError& failed) {
  auto [ec] = co_await socket.async_wait(what, asio::as_tuple(core::use_task));
  if (ec) failed.raise(IoError::from(ec));
}

// pump, from socket to socket through a pipe: the bytes never come up to this process. Bytes the
// source connection already holds go first, by the buffered path. Every byte taken from the
// source is handed to the destination before the source is read again, so a direction that ends
// on an error has delivered everything it read. Falls back to the buffered copy when no pipe can
// be had or the sockets can't be spliced.
core::Task<void> splice_pump(ClientConnection& from, ClientConnection& to, std::uint64_t& count, Activity& activity,
                             bool half_close, FirstError& failed) {
  Pipe pipe;
  if (!pipe) {
    co_await pump_or_raise(from, to, count, activity, half_close, failed);
    co_return;
  }
  if (!from.pending().empty()) {
    std::vector<std::uint8_t> held(from.pending().begin(), from.pending().end());
    auto n = co_await from.read_some(held);
    activity.touch();
    auto w = co_await to.write_all(std::span<const std::uint8_t>(held.data(), *n));
    if (!w) failed.raise(w.error());
    count += *n;
    activity.touch();
  }
  auto& in = from.socket();
  auto& out = to.socket();
  boost::system::error_code ec;
  in.non_blocking(true, ec);
  if (!ec) out.non_blocking(true, ec);
  if (ec) failed.raise(IoError::from(ec));
  bool moved_any = false;
  for (;;) {
    ssize_t n = ::splice(in.native_handle(), nullptr, pipe.write_end, nullptr, 1 << 20,
                         SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n < 0) {
      int err = errno;
      if (err == EINTR) continue;
      if (err == EAGAIN) {
        co_await wait_until(in, tcp::socket::wait_read, failed);
        continue;
      }
      if (!moved_any && (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP)) {
        co_await pump_or_raise(from, to, count, activity, half_close, failed);
        co_return;
      }
      failed.raise(errno_error(err));
    }
    if (n == 0) break;
    moved_any = true;
    activity.touch();
    for (auto left = static_cast<std::size_t>(n); left > 0;) {
      ssize_t w = ::splice(pipe.read_end, nullptr, out.native_handle(), nullptr, left, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (w < 0) {
        int err = errno;
        if (err == EINTR) continue;
        if (err == EAGAIN) {
          co_await wait_until(out, tcp::socket::wait_write, failed);
          continue;
        }
        failed.raise(errno_error(err));
      }
      left -= static_cast<std::size_t>(w);
      count += static_cast<std::uint64_t>(w);
      activity.touch();
    }
  }
  if (half_close) {
    auto s = to.shutdown_write();
    if (!s) failed.raise(s.error());
  }
}

core::Task<IoResult<void>> both_ways(ClientConnection& client, TargetConnection& target, std::uint64_t& up,
                                     std::uint64_t& down, Activity& activity) {
  FirstError failed;
  try {
    co_await (splice_pump(client, target, up, activity, true, failed) &&
              splice_pump(target, client, down, activity, true, failed));
  } catch (...) {
    // Both directions may have thrown (the second one from being cancelled).
    co_return std::unexpected(failed.take());
  }
  co_return IoResult<void>{};
}

IoError idle_error() { return IoError{IoError::Kind::timed_out, "Relay idle for too long", {}}; }

}  // namespace

core::Task<std::expected<tcp::socket, ConnectError>> connect_target(std::string_view target,
                                                                    std::chrono::nanoseconds timeout) {
  auto colon = target.rfind(':');
  if (colon == std::string_view::npos)
    co_return std::unexpected(ConnectError{ConnectError::Kind::ResolveFailed, "invalid socket address"});
  std::string host(target.substr(0, colon));
  auto port_text = target.substr(colon + 1);
  std::uint32_t port = 0;
  if (port_text.empty() || port_text.size() > 5)
    co_return std::unexpected(ConnectError{ConnectError::Kind::ResolveFailed, "invalid port value"});
  for (char c : port_text) {
    if (c < '0' || c > '9')
      co_return std::unexpected(ConnectError{ConnectError::Kind::ResolveFailed, "invalid port value"});
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (port > 65535) co_return std::unexpected(ConnectError{ConnectError::Kind::ResolveFailed, "invalid port value"});

  std::optional<tcp::endpoint> endpoint;
  boost::system::error_code ec;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    auto v6 = asio::ip::make_address_v6(host.substr(1, host.size() - 2), ec);
    if (ec) co_return std::unexpected(ConnectError{ConnectError::Kind::ResolveFailed, "invalid socket address"});
    endpoint = tcp::endpoint(v6, static_cast<std::uint16_t>(port));
  } else if (auto v4 = asio::ip::make_address_v4(host, ec); !ec) {
    endpoint = tcp::endpoint(v4, static_cast<std::uint16_t>(port));
  } else if (host.empty()) {
    co_return std::unexpected(ConnectError{ConnectError::Kind::ResolveFailed, "empty host name"});
  } else {
    // Off the runtime threads.
    auto job = [host, port] { return lookup(host, static_cast<std::uint16_t>(port)); };
    auto r = co_await core::on_blocking(std::move(job));
    if (!r.error.empty()) co_return std::unexpected(ConnectError{ConnectError::Kind::ResolveFailed, r.error});
    if (!r.first) co_return std::unexpected(ConnectError{ConnectError::Kind::NotFound, {}});
    endpoint = r.first;
  }

  tcp::socket socket(co_await asio::this_coro::executor);
  asio::steady_timer timer(socket.get_executor());
  timer.expires_after(std::chrono::duration_cast<Clock::duration>(timeout));
  auto [order, cec, timer_ec] = co_await within(timer, socket.async_connect(*endpoint, asio::deferred));
  if (timed_out(order, cec, timer_ec)) co_return std::unexpected(ConnectError{ConnectError::Kind::Timeout, {}});
  if (cec) co_return std::unexpected(ConnectError{ConnectError::Kind::Refused, cec.message()});
  // Handshakes write several small records in a row; with Nagle on, the second waits for the
  // peer's delayed ACK (tens of milliseconds a connection).
  boost::system::error_code nec;
  socket.set_option(tcp::no_delay(true), nec);
  co_return std::move(socket);
}

core::Task<IoResult<void>> relay_bidirectional(ClientConnection& client, TargetConnection& target,
                                               std::chrono::nanoseconds idle_timeout) {
  std::uint64_t up = 0, down = 0;
  Activity activity;
  auto relay = both_ways(client, target, up, down, activity);
  auto relayed = co_await unless_idle(std::move(relay), activity, idle_timeout);
  if (!relayed) co_return std::unexpected(idle_error());
  if (!*relayed) co_return std::move(*relayed);
  detail::kForwardLog->debug("Forwarded {} bytes client->target, {} bytes target->client", up, down);
  co_return IoResult<void>{};
}

template <class Source>
core::Task<IoResult<std::uint64_t>> copy_to_end(BufferedConnection<Source>& from, ClientConnection& to,
                                                std::chrono::nanoseconds idle_timeout) {
  std::uint64_t count = 0;
  Activity activity;
  auto relay = pump(from, to, count, activity, false);
  auto copied = co_await unless_idle(std::move(relay), activity, idle_timeout);
  if (!copied) co_return std::unexpected(idle_error());
  if (!*copied) co_return std::unexpected(copied->error());
  co_return count;
}

namespace testing {
void set_splice_relay(bool enabled) { g_splice.store(enabled, std::memory_order_relaxed); }
}  // namespace testing

template core::Task<IoResult<std::uint64_t>> copy_to_end(BufferedConnection<tcp::socket>&, ClientConnection&,
                                                         std::chrono::nanoseconds);
template core::Task<IoResult<std::uint64_t>> copy_to_end(BufferedConnection<TlsStream>&, ClientConnection&,
                                                         std::chrono::nanoseconds);

}  // namespace pelrox
