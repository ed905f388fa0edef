#pragma once
// Discord presence of a running game: one process-wide Discord client, and the three operations
// the game session and the event feed call. Records carry the target gravlin::util.
//
//   auto shown = co_await presence::update_presence(std::nullopt, endpoint, launch_time);
//   ... the game runs; the feed may call update_presence again with a state line ...
//   if (shown) co_await presence::clear_presence();
//
// The client is created by the first wait_discord_handshake (directly, or through one of the other
// two) on that caller's executor, which must be the launcher's runtime (it lives as long as the
// process). It is kept for the rest of the process; a connection lost later is opened again by the
// next operation.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/records.hpp"
#include "core/async.hpp"
#include "core/error.hpp"
#include "presence/discord_client.hpp"
#include "presence/discord_ipc.hpp"

namespace presence {

// What the operations need besides the client; the defaults are the launcher's. Not an aggregate
// on purpose: g++ 12 destroys an aggregate temporary inside a co_await expression twice, so pass a
// named one.
struct PresenceOptions {
  PresenceOptions() {}
  std::chrono::milliseconds handshake_limit{5000};  // waiting for a connected Discord user
  std::chrono::milliseconds call_limit{5000};       // waiting for Discord's answer to a call
  // The official server's address; empty: the build's default server address.
  std::string default_server_address;
  // The website the official server's button opens; empty: "https://" + the default address.
  std::string website_url;
  // The server-info request; empty: api::fetch_server_info.
  std::function<core::Task<core::Result<api::InfoResponse>>(std::string endpoint)> fetch_server_info;
  // The presence image check; empty: state::web_file_exists.
  std::function<core::Task<bool>(std::string url)> web_file_exists;
};

// Makes sure the process-wide client exists and a Discord user is connected. Errors: the client's
// creation error (the next call tries again), "Timed out waiting for Discord connection",
// "Discord handler closed: channel closed".
core::Task<core::Status> wait_discord_handshake();
core::Task<core::Status> wait_discord_handshake(PresenceOptions options);

// Replaces the whole activity: the server's name, the optional state line, the launch time, the
// server's presence image when it answers, one button. Returns the activity as Discord confirmed
// it (its JSON), or: the server-info error, a handshake error, "Timed out", "No activity
// returned", Discord's error.
core::Task<core::Result<std::string>> update_presence(std::optional<std::string> state, std::string endpoint,
                                                      std::chrono::system_clock::time_point launch_time);
core::Task<core::Result<std::string>> update_presence(std::optional<std::string> state, std::string endpoint,
                                                      std::chrono::system_clock::time_point launch_time,
                                                      PresenceOptions options);

// Removes the activity. Errors: a handshake error, "Timed out", Discord's error.
core::Task<core::Status> clear_presence();
core::Task<core::Status> clear_presence(PresenceOptions options);

// ---- the pieces of the activity ------------------------------------------------------------------

inline constexpr std::size_t max_line_bytes = 128;

// A details or state line: cut to at most 128 bytes at a character boundary; none when what is
// left is blank (white space only).
std::optional<std::string> presence_line(std::string_view text);

// "Play Tervane" to the website for the official server's exact address; otherwise
// "Launch in HalvestLauncher" to "http://{endpoint}/zrl".
ipc::Button presence_button(std::string_view endpoint, std::string_view default_server_address,
                            std::string_view website_url);

// "http://{endpoint}/launcher/discord.png?t={launch time in whole seconds since the epoch}".
std::string presence_image_url(std::string_view endpoint, std::chrono::system_clock::time_point launch_time);

namespace testing {
// The client settings the cell uses for its next creation; none: the build's application
// identifier and the warning record for errors.
void set_client_options(std::optional<DiscordClientOptions> options);
// Closes and forgets the client, so the next operation creates one again.
core::Task<void> reset_discord_client();
// The client in the cell, if there is one.
std::shared_ptr<DiscordClient> discord_client();
}  // namespace testing

}  // namespace presence
