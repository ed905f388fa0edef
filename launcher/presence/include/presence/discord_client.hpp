#pragma once
// Our rich-presence client for the local Discord client, on Boost.Asio local sockets.
//
// The client connects when someone waits for a connected Discord user and there is no connection;
// after the handshake Discord answers READY once a user is connected, and the client then
// subscribes to the activity events. A connection that drops is not reopened by itself: the next
// wait_connected opens a new one. Everything runs on one strand of the executor the client was
// created with, which must outlive the client's use. The client owns its connector and writer
// tasks: close() ends them, and each holds the client until it has ended.
//
//   auto client = DiscordClient::create(ex, {.application_id = "123", .on_error = log_it});
//   if (co_await (*client)->wait_connected(5s) == ConnectionWait::connected)
//     auto confirmed = co_await (*client)->set_activity(activity, 5s);
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/async.hpp"
#include "core/error.hpp"
#include "core/task_group.hpp"
#include "presence/discord_ipc.hpp"

namespace presence {

struct DiscordClientOptions {
  std::string application_id;  // decimal digits
  // Errors outside any call: a connection that dropped or that Discord closed, an error event no
  // call waits for, a frame that can't be read. Called on the client's strand; keep it short.
  std::function<void(const std::string& error)> on_error;
  // Pause between connection attempts while someone still waits for a connected user.
  std::chrono::milliseconds retry_interval{1000};
  // Where the socket is looked for (see ipc::socket_candidates); the process environment by default.
  ipc::EnvLookup env;
  // The process the activity is shown for; this process when unset.
  std::optional<std::uint32_t> pid;
};

enum class ConnectionWait { connected, timed_out, closed };

class DiscordClient : public std::enable_shared_from_this<DiscordClient> {
 public:
  // Fails when the application identifier is not decimal digits.
  static core::Result<std::shared_ptr<DiscordClient>> create(core::Executor ex, DiscordClientOptions options);
  ~DiscordClient();
  DiscordClient(const DiscordClient&) = delete;
  DiscordClient& operator=(const DiscordClient&) = delete;

  // Until a Discord user is connected (at once when one is), the limit passes, or the client is
  // closed. Starts connecting when there is no connection.
  core::Task<ConnectionWait> wait_connected(std::chrono::milliseconds limit);

  // Sets the activity of our process. The activity Discord confirmed (its JSON as Discord sent it),
  // none when Discord answered without one, or an error: Discord's own, "Timed out" when no answer
  // came within the limit, or the connection's.
  core::Task<core::Result<std::optional<std::string>>> set_activity(ipc::Activity activity,
                                                                    std::chrono::milliseconds limit);
  // Removes the activity of our process; errors as for set_activity.
  core::Task<core::Status> clear_activity(std::chrono::milliseconds limit);

  // Whether a Discord user is connected right now.
  bool connected() const { return connected_.load(); }

  // Says goodbye to Discord and ends the connection, then cancels the client's tasks and waits for
  // them; waits answer closed from then on.
  core::Task<void> close();

  // The client's tasks still running: the connector and the writer.
  std::size_t tasks_running() const { return tasks_.size(); }

 private:
  using Socket = boost::asio::local::stream_protocol::socket;
  using Strand = boost::asio::strand<core::Executor>;
  using Outcome = core::Result<std::optional<std::string>>;
  struct Pending {
    boost::asio::steady_timer* timer;
    std::optional<Outcome> outcome;
  };

  DiscordClient(core::Executor ex, DiscordClientOptions options);

  core::Task<ConnectionWait> do_wait(std::chrono::milliseconds limit);
  core::Task<Outcome> do_call(const ipc::Activity* activity, std::chrono::milliseconds limit);
  core::Task<void> do_close();

  void start_connector();
  core::Task<void> run_connector();
  core::Task<std::shared_ptr<Socket>> connect_any();
  core::Task<void> read_loop(std::shared_ptr<Socket> socket);
  void handle_message(const std::string& payload);
  void queue_frame(ipc::Opcode opcode, std::string_view payload);
  core::Task<void> write_loop();
  void drop_connection(const std::string& reason, bool report);
  void fail_pending(const std::string& reason);
  void wake_waiters();
  void report(const std::string& error);
  std::string next_nonce();

  enum class Phase { idle, connecting, handshaking, ready };

  Strand strand_;
  DiscordClientOptions options_;
  std::uint32_t pid_;
  std::atomic<bool> connected_{false};

  // Touched only on the strand.
  Phase phase_ = Phase::idle;
  bool closed_ = false;
  bool connector_running_ = false;
  bool writing_ = false;
  std::shared_ptr<Socket> socket_;
  std::deque<std::string> outbox_;
  std::list<boost::asio::steady_timer*> waiters_;
  std::map<std::string, Pending*> pending_;
  boost::asio::steady_timer retry_timer_;
  boost::asio::steady_timer* drained_ = nullptr;  // close() waiting for the writer to finish
  std::uint64_t nonce_counter_ = 0;
  core::TaskGroup tasks_;  // each on strand_
};

}  // namespace presence
