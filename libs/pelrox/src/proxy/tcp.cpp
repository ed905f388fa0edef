#include "pelrox/tcp.hpp"

#include <boost/asio/this_coro.hpp>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/loggers.hpp"
#include "pelrox/http.hpp"
#include "pelrox/socks5.hpp"

namespace pelrox {

namespace {

// One descriptor held in reserve for a listener. When accepting fails for want of descriptors,
// the waiting client would stay in the backlog (and the listener would wake for it again and
// again); letting the spare go makes room to accept that client and close it at once.
class SpareDescriptor {
 public:
  SpareDescriptor() { open(); }
  ~SpareDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  SpareDescriptor(const SpareDescriptor&) = delete;
  SpareDescriptor& operator=(const SpareDescriptor&) = delete;

  // Closes the next waiting client without a word; false when there was no spare to use.
  bool refuse_one(tcp::acceptor& listener) {
    if (fd_ < 0) open();  // taken by someone else last time: try again
    if (fd_ < 0) return false;
    ::close(fd_);
    // Only when a client still waits, so the accept can't block.
    pollfd waiting{listener.native_handle(), POLLIN, 0};
    if (::poll(&waiting, 1, 0) == 1) {
      int client = ::accept4(listener.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client >= 0) ::close(client);
    }
    open();
    return true;
  }

 private:
  void open() { fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC); }
  int fd_ = -1;
};

bool out_of_descriptors(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system;
}

}  // namespace

std::string endpoint_text(const tcp::endpoint& ep) {
  auto a = ep.address();
  if (a.is_v6()) return fmt::format("[{}]:{}", a.to_string(), ep.port());
  return fmt::format("{}:{}", a.to_string(), ep.port());
}

core::Task<void> run_proxy_listener(tcp::acceptor listener, ProxyConfig config, core::TaskGroup& connections) {
  SpareDescriptor spare;
  boost::system::error_code ec;
  detail::kTcpLog->info("TCP proxy listening on {}", endpoint_text(listener.local_endpoint(ec)));
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    tcp::endpoint peer;
    // The client's socket is made on the executor its connection task will run on.
    auto on = connections.next_executor();
    auto [aec, socket] = co_await listener.async_accept(on, peer, asio::as_tuple(core::use_task));
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return;
    if (aec) {
      if (aec == asio::error::operation_aborted) co_return;
      detail::kTcpLog->error("Accept error: {}", aec.message());
      if (out_of_descriptors(aec) && spare.refuse_one(listener)) continue;
      pause.expires_after(std::chrono::milliseconds(100));
      co_await pause.async_wait(core::use_task);
      continue;
    }
    auto permit = config.connection_limit->try_acquire();
    if (!permit) {
      detail::kTcpLog->warn("Max connections reached, rejecting {}", endpoint_text(peer));
      socket.close(ec);
      continue;
    }
    connections.spawn(handle_proxy_connection(std::move(socket), peer, config, std::move(*permit)), on);
  }
}

core::Task<void> handle_proxy_connection(tcp::socket socket, tcp::endpoint client, ProxyConfig config,
                                         core::FifoSemaphore::Permit permit) {
  // The permit goes back when this task ends however it ends (a cancelled task unwinds), and
  // the semaphore it points into stays alive until then.
  struct Held {
    std::shared_ptr<core::FifoSemaphore> limit;
    core::FifoSemaphore::Permit permit;
    ~Held() { permit.release(); }
  } held{config.connection_limit, std::move(permit)};
  auto result = co_await dispatch_proxy_protocol(std::move(socket), client, config);
  if (!result)
    detail::kTcpLog->error("Connection error from {}: {}", endpoint_text(client), result.error().text());
}

core::Task<std::expected<void, DispatchError>> dispatch_proxy_protocol(tcp::socket socket, tcp::endpoint client,
                                                                       ProxyConfig config) {
  using K = DispatchError::Kind;
  boost::system::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  if (ec) co_return std::unexpected(DispatchError{K::Io, IoError::from(ec)});
  ClientConnection conn(std::move(socket), config.buffer_size);
  // From the first byte to the end of the handshake; a client that sends nothing is dropped.
  conn.set_read_deadline(std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(config.handshake_timeout));
  auto n = co_await conn.fill_buffer();
  if (!n) co_return std::unexpected(DispatchError{K::Io, n.error()});
  if (*n == 0) co_return std::unexpected(DispatchError{K::NoData});
  auto first_bytes = co_await conn.read_exact_bytes(1);
  std::uint8_t first = (*first_bytes)[0];
  conn.unread(*first_bytes);
  if (first == 0x05) {
    if (detail::kTcpLog->should_log(spdlog::level::info)) detail::kTcpLog->info("SOCKS5 connection from {}", endpoint_text(client));
    auto r = co_await handle_socks5(conn, config);
    if (!r) co_return std::unexpected(DispatchError{K::Socks5, {}, 0, {ProxyError::Kind::Io}, r.error()});
    co_return std::expected<void, DispatchError>{};
  }
  std::uint8_t folded = first & static_cast<std::uint8_t>(~0x20);
  if (folded >= 0x41 && folded <= 0x5A) {
    if (detail::kTcpLog->should_log(spdlog::level::info)) detail::kTcpLog->info("HTTP connection from {}", endpoint_text(client));
    auto r = co_await handle_http_proxy(config, conn);
    if (!r) co_return std::unexpected(DispatchError{K::Http, {}, 0, r.error()});
    co_return std::expected<void, DispatchError>{};
  }
  co_return std::unexpected(DispatchError{K::UnsupportedProtocol, {}, first});
}

}  // namespace pelrox
