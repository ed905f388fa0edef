#pragma once
// A socket with the bytes received from it and not yet consumed. Every handler and the relay read
// through one, so bytes a handler read ahead are never lost.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/async.hpp"
#include "pelrox/errors.hpp"

namespace pelrox {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;

inline constexpr std::size_t unbounded_line = std::numeric_limits<std::size_t>::max();

// Outcome of looking for one CR LF-terminated line at the front of a byte buffer.
struct LineScan {
  enum class State { need_more, line, invalid_utf8, too_long } state;
  std::size_t length = 0;  // bytes before the CR LF
};
// Only CR LF ends a line; a lone CR or LF is part of it. A line whose content would pass
// max_length bytes is too_long as soon as that is certain.
LineScan scan_line(std::span<const std::uint8_t> pending, std::size_t max_length);
bool is_utf8(std::span<const std::uint8_t> bytes);

// One operation, made with asio::deferred, raced against the timer (set by the caller): both
// complete before the awaiting task goes on, the loser cancelled. It gives the order the two
// completed in, the operation's own results and the timer's error, and throws nothing. Unlike
// two awaitables joined with ||, neither side becomes a task of its own.
template <class Op>
auto within(asio::steady_timer& timer, Op&& op) {
  return asio::experimental::make_parallel_group(std::forward<Op>(op), timer.async_wait(asio::deferred))
      .async_wait(asio::experimental::wait_for_one(), asio::deferred);
}

// Whether the race of `within` was lost to the timer: the timer expired (rather than being
// cancelled) and the operation was cancelled for it.
inline bool timed_out(const std::array<std::size_t, 2>& order, const boost::system::error_code& op_error,
                      const boost::system::error_code& timer_error) {
  return order[0] == 1 && !timer_error && op_error == asio::error::operation_aborted;
}

template <class Stream>
class BufferedConnection {
 public:
  BufferedConnection(Stream stream, std::size_t buffer_size)
      : stream_(std::move(stream)), read_area_(buffer_size), buffer_size_(buffer_size) {
    pending_.reserve(buffer_size);
  }
  BufferedConnection(BufferedConnection&&) = default;
  BufferedConnection& operator=(BufferedConnection&&) = default;

  Stream& stream() { return stream_; }
  tcp::socket& socket() {
    if constexpr (std::is_same_v<Stream, tcp::socket>) return stream_;
    else return stream_.next_layer();
  }
  std::span<const std::uint8_t> pending() const { return pending_; }
  std::size_t buffer_size() const { return buffer_size_; }

  // Reads of fill_buffer fail with a timed_out error once this point has passed.
  void set_read_deadline(std::optional<std::chrono::steady_clock::time_point> at) { deadline_ = at; }

  // One socket read (at most buffer_size bytes) appended to pending; 0 at end of stream.
  core::Task<IoResult<std::size_t>> fill_buffer() {
    boost::system::error_code ec;
    std::size_t n = 0;
    if (deadline_) {
      asio::steady_timer timer(stream_.get_executor());
      timer.expires_at(*deadline_);
      auto [order, e, count, timer_ec] =
          co_await within(timer, stream_.async_read_some(asio::buffer(read_area_), asio::deferred));
      if (timed_out(order, e, timer_ec))
        co_return std::unexpected(IoError{IoError::Kind::timed_out, "Timed out waiting for data", {}});
      ec = e;
      n = count;
    } else {
      auto [e, count] = co_await stream_.async_read_some(asio::buffer(read_area_), asio::as_tuple(core::use_task));
      ec = e;
      n = count;
    }
    if (ec == asio::error::eof) co_return 0;
    if (ec) co_return std::unexpected(IoError::from(ec));
    pending_.insert(pending_.end(), read_area_.begin(), read_area_.begin() + static_cast<std::ptrdiff_t>(n));
    co_return n;
  }

  core::Task<IoResult<std::vector<std::uint8_t>>> read_exact_bytes(std::size_t n) {
    while (pending_.size() < n) {
      auto got = co_await fill_buffer();
      if (!got) co_return std::unexpected(got.error());
      if (*got == 0) co_return std::unexpected(IoError::eof("Connection closed"));
    }
    std::vector<std::uint8_t> out(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    co_return out;
  }

  core::Task<IoResult<std::string>> read_line(std::size_t max_length = unbounded_line) {
    for (;;) {
      auto scan = scan_line(pending_, max_length);
      switch (scan.state) {
        case LineScan::State::line: {
          std::string line(reinterpret_cast<const char*>(pending_.data()), scan.length);
          pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(scan.length + 2));
          co_return line;
        }
        case LineScan::State::invalid_utf8:
          co_return std::unexpected(IoError{IoError::Kind::invalid_data, "stream did not contain valid UTF-8", {}});
        case LineScan::State::too_long:
          co_return std::unexpected(IoError{IoError::Kind::too_long, "Line too long", {}});
        case LineScan::State::need_more: break;
      }
      auto got = co_await fill_buffer();
      if (!got) co_return std::unexpected(got.error());
      if (*got == 0) co_return std::unexpected(IoError::eof("Connection closed before line terminator"));
    }
  }

  void unread(std::span<const std::uint8_t> bytes) { pending_.insert(pending_.begin(), bytes.begin(), bytes.end()); }

  core::Task<IoResult<void>> write_all(std::span<const std::uint8_t> bytes) {
    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(bytes.data(), bytes.size()),
                                              asio::as_tuple(core::use_task));
    (void)n;
    if (ec) co_return std::unexpected(IoError::from(ec));
    co_return IoResult<void>{};
  }
  core::Task<IoResult<void>> write_all(std::string_view text) {
    return write_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }

  // As write_all, but fails with a timed_out error once `idle` passes without the peer taking a
  // byte: a peer that never reads would otherwise hold the write, and the bytes, for good.
  core::Task<IoResult<void>> write_all(std::span<const std::uint8_t> bytes, std::chrono::nanoseconds idle) {
    asio::steady_timer timer(stream_.get_executor());
    while (!bytes.empty()) {
      timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(idle));
      auto [order, ec, n, timer_ec] =
          co_await within(timer, stream_.async_write_some(asio::buffer(bytes.data(), bytes.size()), asio::deferred));
      if (timed_out(order, ec, timer_ec))
        co_return std::unexpected(IoError{IoError::Kind::timed_out, "Timed out sending data", {}});
      if (ec) co_return std::unexpected(IoError::from(ec));
      bytes = bytes.subspan(n);
    }
    co_return IoResult<void>{};
  }

  // Pending bytes first, then the socket straight into the caller's area; 0 at end of stream.
  // A TLS peer that closes without close_notify is an error, so a cut transfer is never taken
  // for a complete one.
  core::Task<IoResult<std::size_t>> read_some(std::span<std::uint8_t> area) {
    if (!pending_.empty()) {
      std::size_t n = std::min(area.size(), pending_.size());
      std::memcpy(area.data(), pending_.data(), n);
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
      co_return n;
    }
    for (;;) {
      auto [ec, n] = co_await stream_.async_read_some(asio::buffer(area.data(), area.size()),
                                                      asio::as_tuple(core::use_task));
      if (ec == asio::error::interrupted) continue;
      if (ec == asio::error::eof) co_return 0;
      if (ec) co_return std::unexpected(IoError::from(ec));
      co_return n;
    }
  }

  // Half-close: the peer sees end of stream while bytes still flow the other way.
  IoResult<void> shutdown_write() {
    boost::system::error_code ec;
    socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return std::unexpected(IoError::from(ec));
    return {};
  }

 private:
  Stream stream_;
  std::vector<std::uint8_t> pending_;
  std::vector<std::uint8_t> read_area_;
  std::size_t buffer_size_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

using ClientConnection = BufferedConnection<tcp::socket>;
using TargetConnection = BufferedConnection<tcp::socket>;
using TlsConnection = BufferedConnection<TlsStream>;

}  // namespace pelrox
