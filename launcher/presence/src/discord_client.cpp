/*
 * Keeps one connection to the local Discord client over a Unix socket and carries activity
 * requests across it. Public calls hop onto strand_, where the connector, the reader, the writer
 * and the calls themselves share the phase, the outbox, the waiters and the pending calls without
 * a lock. A wait starts the connector, which finds a socket, sends the handshake and reads until
 * the connection drops. A call needs a ready connection, so callers wait first. Replies find their
 * call by nonce, and a sleeping wait or call is woken by cancelling its timer.
 */
#include "presence/discord_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace presence {
namespace {

namespace asio = boost::asio;
constexpr auto tuple_task = asio::as_tuple(core::use_task);

// Checks the shape only: one to twenty ASCII digits, so an empty string, a sign or a space is
// refused.
bool is_decimal(std::string_view s) {
  return !s.empty() && s.size() <= 20 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Hands out shared ownership because the coroutines call shared_from_this() to keep the client
// alive while they are suspended.
core::Result<std::shared_ptr<DiscordClient>> DiscordClient::create(core::Executor ex, DiscordClientOptions options) {
  if (!is_decimal(options.application_id))
    return core::fail("Invalid Discord application identifier: \"{}\"", options.application_id);
  if (!options.env) options.env = [](const char* name) -> const char* { return std::getenv(name); };
  return std::shared_ptr<DiscordClient>(new DiscordClient(std::move(ex), std::move(options)));
}

DiscordClient::DiscordClient(core::Executor ex, DiscordClientOptions options)
    : strand_(asio::make_strand(ex)),
      options_(std::move(options)),
      pid_(options_.pid.value_or(static_cast<std::uint32_t>(::getpid()))),
      retry_timer_(strand_),
      tasks_(ex) {}

DiscordClient::~DiscordClient() = default;

core::Task<ConnectionWait> DiscordClient::wait_connected(std::chrono::milliseconds limit) {
  co_return co_await asio::co_spawn(strand_, do_wait(limit), core::use_task);
}

core::Task<core::Result<std::optional<std::string>>> DiscordClient::set_activity(ipc::Activity activity,
                                                                                 std::chrono::milliseconds limit) {
  // do_call takes a pointer so that null can mean "clear". This one points into the present
  // coroutine's frame, which lives until the await returns.
  co_return co_await asio::co_spawn(strand_, do_call(&activity, limit), core::use_task);
}

core::Task<core::Status> DiscordClient::clear_activity(std::chrono::milliseconds limit) {
  auto outcome = co_await asio::co_spawn(strand_, do_call(nullptr, limit), core::use_task);
  if (!outcome) co_return std::unexpected(outcome.error());
  co_return core::Status{};
}

core::Task<void> DiscordClient::close() {
  co_await asio::co_spawn(strand_, do_close(), core::use_task);
  // With the connection and the retry timer gone they are ending already.
  tasks_.cancel();
  co_await tasks_.wait();
}

// ---- on the strand --------------------------------------------------------------------------------

core::Task<ConnectionWait> DiscordClient::do_wait(std::chrono::milliseconds limit) {
  auto self = shared_from_this();
  if (closed_) co_return ConnectionWait::closed;
  if (phase_ == Phase::ready) co_return ConnectionWait::connected;
  asio::steady_timer timer(strand_, limit);
  // The timer lives in this frame and waiters_ holds only its address, so the entry must go before
  // the frame does. The iterator has to stay valid while other waits come and go.
  auto it = waiters_.insert(waiters_.end(), &timer);
  start_connector();
  co_await timer.async_wait(tuple_task);
  waiters_.erase(it);
  // The sleep ends by expiry or by wake_waiters(), so the answer is read from the state and not
  // from the timer's error code.
  if (closed_) co_return ConnectionWait::closed;
  co_return phase_ == Phase::ready ? ConnectionWait::connected : ConnectionWait::timed_out;
}

core::Task<DiscordClient::Outcome> DiscordClient::do_call(const ipc::Activity* activity,
                                                          std::chrono::milliseconds limit) {
  auto self = shared_from_this();
  if (closed_) co_return core::fail("Discord client closed");
  if (phase_ != Phase::ready) co_return core::fail("Not connected to Discord");
  const std::string nonce = next_nonce();
  asio::steady_timer timer(strand_, limit);
  // Lives in this frame; pending_ holds only its address. handle_message() or fail_pending() fills
  // the outcome and cancels the timer, so an outcome still empty after the sleep means that the
  // limit passed.
  Pending pending{&timer, std::nullopt};
  pending_[nonce] = &pending;
  queue_frame(ipc::Opcode::frame, ipc::set_activity_payload(pid_, activity, nonce));
  co_await timer.async_wait(tuple_task);
  // Matters after a timeout, when the entry is still there; after an answer it is gone already and
  // this does nothing.
  pending_.erase(nonce);
  if (!pending.outcome) co_return core::fail("Timed out");
  co_return std::move(*pending.outcome);
}

core::Task<void> DiscordClient::do_close() {
  auto self = shared_from_this();
  if (closed_) co_return;
  // Set before the first suspension, so waits and calls that arrive during the goodbye are
  // refused.
  closed_ = true;
  if (socket_ && phase_ != Phase::connecting) {
    // A polite goodbye through the writer, so that it never overlaps a write in progress; the
    // connection goes once it is out, or after a second at most.
    outbox_.clear();
    queue_frame(ipc::Opcode::close, "{}");
    asio::steady_timer drained(strand_, std::chrono::seconds(1));
    drained_ = &drained;
    if (writing_) co_await drained.async_wait(tuple_task);
    drained_ = nullptr;
  }
  drop_connection("Discord client closed", false);
  retry_timer_.cancel();
  wake_waiters();
}

void DiscordClient::start_connector() {
  if (closed_) return;
  if (connector_running_) {
    // Pausing between attempts: a new waiter gets an attempt of its own at once.
    if (phase_ == Phase::idle) retry_timer_.cancel();
    return;
  }
  connector_running_ = true;
  tasks_.spawn(run_connector(), strand_);
}

// Runs once at a time, guarded by connector_running_. While somebody waits, a failed attempt or a
// dropped connection leads to a pause of retry_interval and another round.
core::Task<void> DiscordClient::run_connector() {
  auto self = shared_from_this();
  while (!closed_ && !waiters_.empty()) {
    phase_ = Phase::connecting;
    auto socket = co_await connect_any();
    phase_ = Phase::idle;
    // If the client closed during the attempt, the fresh socket is let go without ever becoming
    // socket_.
    if (socket && !closed_) {
      socket_ = socket;
      phase_ = Phase::handshaking;
      queue_frame(ipc::Opcode::handshake, ipc::handshake_payload(options_.application_id));
      // Serves the connection until it drops. A drop with nobody waiting ends the connector: the
      // next wait opens a new connection.
      co_await read_loop(socket);
    }
    if (closed_ || waiters_.empty()) break;
    retry_timer_.expires_after(options_.retry_interval);
    co_await retry_timer_.async_wait(tuple_task);
  }
  // Nothing suspends between the last look at waiters_ and this line, so a later wait sees false
  // here and starts a new connector.
  connector_running_ = false;
}

// Tries the candidates in order, with a new socket for each, and returns the first that accepts
// the connection, or null when none does.
core::Task<std::shared_ptr<DiscordClient::Socket>> DiscordClient::connect_any() {
  for (const auto& path : ipc::socket_candidates(options_.env)) {
    auto socket = std::make_shared<Socket>(strand_);
    auto [ec] = co_await socket->async_connect(asio::local::stream_protocol::endpoint(path.string()), tuple_task);
    if (!ec) co_return socket;
    if (closed_) break;
  }
  co_return nullptr;
}

core::Task<void> DiscordClient::read_loop(std::shared_ptr<Socket> socket) {
  std::array<std::uint8_t, ipc::header_size> head{};
  std::string body;
  std::string reason;
  bool report_drop = true;
  for (;;) {
    auto [ec, n] = co_await asio::async_read(*socket, asio::buffer(head), tuple_task);
    if (ec) {
      reason = "Connection to Discord lost: " + ec.message();
      break;
    }
    const ipc::Header h = ipc::decode_header(head);
    // Checked before the body is sized, because the length is whatever the other side wrote.
    if (h.length > ipc::max_payload) {
      reason = fmt::format("Discord sent a frame of {} bytes", h.length);
      break;
    }
    body.assign(h.length, '\0');
    if (h.length > 0) {
      auto [body_ec, body_n] = co_await asio::async_read(*socket, asio::buffer(body), tuple_task);
      if (body_ec) {
        reason = "Connection to Discord lost: " + body_ec.message();
        break;
      }
    }
    if (socket != socket_) co_return;  // closed while reading
    const auto opcode = static_cast<ipc::Opcode>(h.opcode);
    if (opcode == ipc::Opcode::frame) {
      handle_message(body);
    } else if (opcode == ipc::Opcode::ping) {
      queue_frame(ipc::Opcode::pong, body);
    } else if (opcode == ipc::Opcode::pong) {
      // an answer to nothing we asked; nothing to do
    } else if (opcode == ipc::Opcode::close) {
      reason = ipc::close_text(body);
      break;
    } else {
      reason = fmt::format("Discord sent a frame with opcode {}", h.opcode);
      break;
    }
  }
  if (socket != socket_ || closed_) report_drop = false;  // we ended it ourselves
  // If the connection was dropped elsewhere, socket_ is null or a newer socket, and dropping again
  // would hit the wrong one.
  if (socket == socket_) drop_connection(reason, report_drop);
}

void DiscordClient::handle_message(const std::string& payload) {
  auto m = ipc::parse_message(payload);
  if (!m) {
    report("Discord sent a message that can't be read: " + m.error().message);
    return;
  }
  if (m->is_ready()) {
    // A ready message outside the handshake is ignored, so the events are subscribed once per
    // connection.
    if (phase_ != Phase::handshaking) return;
    phase_ = Phase::ready;
    connected_ = true;
    // These nonces are not entered in pending_, so a reply to one falls through to the end of this
    // function, where only an error is reported.
    for (std::string_view event : ipc::activity_events) queue_frame(ipc::Opcode::frame, ipc::subscribe_payload(event, next_nonce()));
    wake_waiters();
    return;
  }
  if (m->nonce) {
    if (auto it = pending_.find(*m->nonce); it != pending_.end()) {
      Pending* p = it->second;
      pending_.erase(it);
      // The outcome is stored before the cancel below, since the woken call looks at nothing else.
      if (m->is_error()) p->outcome = Outcome(std::unexpect, core::Error(m->error_text));
      else p->outcome = Outcome(std::move(m->data));
      p->timer->cancel();
      return;
    }
  }
  // Errors of the subscriptions, or of calls that gave up waiting.
  if (m->is_error()) report(m->error_text);
}

// Starts a writer only when none runs, as overlapping async_write calls on one socket could mix
// their bytes. Frames queued meanwhile are picked up in order by the running loop.
void DiscordClient::queue_frame(ipc::Opcode opcode, std::string_view payload) {
  outbox_.push_back(ipc::encode_frame(opcode, payload));
  if (writing_) return;
  writing_ = true;
  // Ends once the outbox is empty.
  tasks_.spawn(write_loop(), strand_);
}

core::Task<void> DiscordClient::write_loop() {
  auto self = shared_from_this();
  // Frames always go to the current connection; one that dropped took its queued frames with it.
  while (!outbox_.empty()) {
    auto socket = socket_;
    if (!socket) {
      outbox_.clear();
      break;
    }
    // Moved into this frame because the buffer must outlive the write, and outbox_ may be cleared
    // while the write is suspended.
    const std::string frame = std::move(outbox_.front());
    outbox_.pop_front();
    auto [ec, n] = co_await asio::async_write(*socket, asio::buffer(frame), tuple_task);
    if (ec) {
      // The read loop sees the closed socket and reports the drop.
      boost::system::error_code ignored;
      socket->shutdown(Socket::shutdown_both, ignored);
    }
  }
  // Reached without a suspension after the outbox was seen empty, so a frame queued later starts a
  // new writer.
  writing_ = false;
  if (drained_) drained_->cancel();
}

// Resetting socket_ is also how the read loop learns that its connection was ended elsewhere. That
// loop holds its own reference, so the socket object outlives the reset.
void DiscordClient::drop_connection(const std::string& reason, bool report_it) {
  if (socket_) {
    boost::system::error_code ignored;
    socket_->close(ignored);
    socket_.reset();
  }
  outbox_.clear();
  phase_ = Phase::idle;
  connected_ = false;
  fail_pending(reason);
  if (report_it) report(reason);
}

void DiscordClient::fail_pending(const std::string& reason) {
  // Taken out as a whole, so a woken call finds no entry left to erase.
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [nonce, p] : pending) {
    p->outcome = Outcome(std::unexpect, core::Error(reason));
    p->timer->cancel();
  }
}

void DiscordClient::wake_waiters() {
  // Only cancels: each wait removes its own entry once it resumes, so the container does not
  // change under this loop.
  for (auto* timer : waiters_) timer->cancel();
}

void DiscordClient::report(const std::string& error) {
  if (options_.on_error) options_.on_error(error);
}

// With pid 4242 and the counter at 6, the next nonce is "4242-7".
std::string DiscordClient::next_nonce() { return fmt::format("{}-{}", pid_, ++nonce_counter_); }

}  // namespace presence
