#pragma once
// A game server's live event feed: a secure WebSocket at "wss://{endpoint}/feed" that tells when
// the player entered or left; each event refreshes the Discord presence. Records carry the target
// gravlin.
//
//   auto socket = co_await presence::open_feed_socket(endpoint, session_token);
//   if (socket) group.spawn(presence::run_feed_socket(std::move(*socket), endpoint, launch_time));
//   ... when the game has exited: group.cancel() (the connection goes with the task) ...
//
// The feed is never reopened once it ends.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async.hpp"
#include "core/error.hpp"
#include "core/json_record.hpp"

namespace presence {

// One message of the feed: the string "Started" or {"Started": null}, {"PlayerEntered": "text"},
// {"PlayerLeft": "text"}.
struct GameEvent {
  enum class Kind { started, player_entered, player_left };
  Kind kind = Kind::started;
  std::string text;  // the player kinds' payload
  bool operator==(const GameEvent&) const = default;
};

// Through the strict JSON reader; its error text on failure.
core::Result<GameEvent> parse_game_event(std::string_view text);

// "Started", "PlayerEntered(\"text\")", "PlayerLeft(\"text\")".
std::string debug_form(const GameEvent& event);

// ---- the connection ------------------------------------------------------------------------------

// Not an aggregate on purpose: g++ 12 destroys an aggregate temporary inside a co_await
// expression twice, so pass a named one.
struct FeedOptions {
  FeedOptions() {}
  // Connecting, TLS and the WebSocket opening handshake together.
  std::chrono::milliseconds open_limit{30000};
  // Tests only: trust exactly this CA (PEM) in place of the system's roots. Verification itself
  // can't be turned off.
  std::string test_ca_pem;
};

// An open feed connection. Dropping it drops the connection.
class FeedSocket {
 public:
  struct Impl;
  FeedSocket();  // none; what a failed open leaves
  explicit FeedSocket(std::unique_ptr<Impl> impl);
  FeedSocket(FeedSocket&&) noexcept;
  FeedSocket& operator=(FeedSocket&&) noexcept;
  ~FeedSocket();
  explicit operator bool() const { return impl_ != nullptr; }
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The most one message of the feed may be; a larger one ends the feed ("a message is larger than
// the 64 KiB limit"), as does a text message that is not UTF-8.
inline constexpr std::uint64_t feed_message_cap = 64 * 1024;

// "wss://{endpoint}/feed"
std::string feed_url(std::string_view endpoint);

// Opens the feed with the shared HTTP client's user agent and "Authorization: Bearer {token}". The certificate and the
// endpoint's host (a name, or an IP address) are verified; the server name goes out only for a
// name. A token that is not a valid header value fails before anything is sent.
core::Task<core::Result<FeedSocket>> open_feed_socket(std::string endpoint, std::string session_token);
core::Task<core::Result<FeedSocket>> open_feed_socket(std::string endpoint, std::string session_token,
                                                      FeedOptions options);

// What an event asks for: a presence refresh with or without a state line. Its outcome is not the
// feed's business.
using PresenceRefresh = std::function<core::Task<void>(std::optional<std::string> state, std::string endpoint,
                                                       std::chrono::system_clock::time_point launch_time)>;

// Reads the feed message by message until a close message, a read error or the caller's
// cancellation; each readable event is handled before the next message is read. The default
// refresh is update_presence, its outcome dropped. An empty socket ends at once.
core::Task<void> run_feed_socket(FeedSocket socket, std::string endpoint,
                                 std::chrono::system_clock::time_point launch_time);
core::Task<void> run_feed_socket(FeedSocket socket, std::string endpoint,
                                 std::chrono::system_clock::time_point launch_time, PresenceRefresh refresh);

}  // namespace presence

template <>
struct core::json::Codec<presence::GameEvent> {
  static bool read(ReadContext& ctx, ValueRef v, presence::GameEvent& out);
};
