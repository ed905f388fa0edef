/*
 * Shows the current game server as the user's Discord activity, and clears it again. The public
 * functions share one DiscordClient per process, kept in a locked cell and created on first need.
 * An update fetches the server's details, waits for the Discord handshake, builds the activity and
 * sends it, and the first step that fails ends it with that error. Overloads without options run
 * with a default PresenceOptions; the testing functions replace the client's options or the client
 * itself.
 */
#include "presence/presence.hpp"

#include <boost/asio/this_coro.hpp>

#include <mutex>

#include "api/client.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "presence/build_config.hpp"
#include "state/servers.hpp"
#include "state/network.hpp"

namespace presence {
namespace {

namespace asio = boost::asio;

constinit core::log::Target kUtilLog{"gravlin::util"};

// The one client of the process, filled by the first creation that succeeds.
struct Cell {
  // Guards both fields below; it is held for short synchronous steps and not across a co_await.
  std::mutex m;
  std::shared_ptr<DiscordClient> client;
  std::optional<DiscordClientOptions> options;  // set by tests
};

Cell& cell() {
  static Cell* c = new Cell();  // never freed: background tasks may still reach it at exit
  return *c;
}

void log_discord_error(const std::string& error) { kUtilLog->warn("Discord error: {}", error); }

DiscordClientOptions default_client_options() {
  DiscordClientOptions o;
  o.application_id = build_config::discord_application_id;
  o.on_error = log_discord_error;
  return o;
}

// The lock is held through the creation, so two callers at once cannot make two clients. A failure
// leaves the cell empty and the next call tries again. The client stays on the executor of the
// caller that created it.
core::Result<std::shared_ptr<DiscordClient>> get_or_create_client(core::Executor ex) {
  Cell& c = cell();
  std::lock_guard lock(c.m);
  if (c.client) return c.client;
  auto created = DiscordClient::create(std::move(ex), c.options.value_or(default_client_options()));
  if (!created) return std::unexpected(created.error());
  c.client = *created;
  return c.client;
}

// Fills only what the caller left empty. The server address must come before the website URL,
// which is derived from it.
PresenceOptions with_defaults(PresenceOptions o) {
  if (o.default_server_address.empty()) o.default_server_address = state::default_server_address();
  if (o.website_url.empty()) o.website_url = "https://" + o.default_server_address;
  if (!o.fetch_server_info) o.fetch_server_info = api::fetch_server_info;
  if (!o.web_file_exists) o.web_file_exists = [](std::string url) { return state::web_file_exists(std::move(url)); };
  return o;
}

std::int64_t unix_millis(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

// Shortens a text to max_line_bytes without splitting a UTF-8 character; a result of white space
// only becomes nullopt, so the field is left out of the activity.
std::optional<std::string> presence_line(std::string_view text) {
  if (text.size() > max_line_bytes) {
    // text[cut] is the first byte to be dropped. If it is a continuation byte, the cut moves back
    // to the character's first byte: a cut at the last byte of "€" (E2 82 AC) moves back two, and
    // the whole sign goes.
    std::size_t cut = max_line_bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut);
  }
  // Tested after the cut, because a long text may have its only visible characters in the part
  // removed.
  if (core::is_white_space_only(text)) return std::nullopt;
  return std::string(text);
}

// The comparison is of exact strings, so another spelling of the default address gets the launch
// button.
ipc::Button presence_button(std::string_view endpoint, std::string_view default_server_address,
                            std::string_view website_url) {
  if (endpoint == default_server_address) return ipc::Button{"Play Tervane", std::string(website_url)};
  return ipc::Button{"Launch in HalvestLauncher", fmt::format("http://{}/zrl", endpoint)};
}

// The query value is fixed for a launch and drops the fraction: a start 1700000000.9 seconds after
// the epoch gives t=1700000000, while the activity's timestamp from unix_millis() is
// 1700000000900.
std::string presence_image_url(std::string_view endpoint, std::chrono::system_clock::time_point launch_time) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(launch_time.time_since_epoch()).count();
  return fmt::format("http://{}/launcher/discord.png?t={}", endpoint, seconds);
}

namespace {

// The handshake wait, answering the client it waited on.
core::Task<core::Result<std::shared_ptr<DiscordClient>>> handshake(std::chrono::milliseconds limit) {
  // Uses the executor of the calling coroutine, which matters only if this call creates the
  // client.
  auto client = get_or_create_client(co_await asio::this_coro::executor);
  if (!client) co_return std::unexpected(client.error());
  kUtilLog->debug("Waiting for Discord handshake...");
  switch (co_await (*client)->wait_connected(limit)) {
    case ConnectionWait::connected:
      kUtilLog->debug("Connected to Discord");
      co_return std::move(*client);
    case ConnectionWait::timed_out:
      co_return core::fail("Timed out waiting for Discord connection");
    case ConnectionWait::closed:
      // Leaves the switch for the error below, which also covers a value outside the three cases.
      break;
  }
  co_return core::fail("Discord handler closed: channel closed");
}

}  // namespace

core::Task<core::Status> wait_discord_handshake() {
  PresenceOptions defaults;
  co_return co_await wait_discord_handshake(std::move(defaults));
}

core::Task<core::Status> wait_discord_handshake(PresenceOptions options) {
  auto client = co_await handshake(options.handshake_limit);
  if (!client) co_return std::unexpected(client.error());
  co_return core::Status{};
}

core::Task<core::Result<std::string>> update_presence(std::optional<std::string> state, std::string endpoint,
                                                      std::chrono::system_clock::time_point launch_time) {
  PresenceOptions defaults;
  co_return co_await update_presence(std::move(state), std::move(endpoint), launch_time, std::move(defaults));
}

core::Task<core::Result<std::string>> update_presence(std::optional<std::string> state, std::string endpoint,
                                                      std::chrono::system_clock::time_point launch_time,
                                                      PresenceOptions options) {
  options = with_defaults(std::move(options));
  // Comes before anything that touches Discord, so an unreachable server neither opens a
  // connection nor changes the activity already shown.
  auto info = co_await options.fetch_server_info(endpoint);
  if (!info) co_return std::unexpected(info.error());
  auto client = co_await handshake(options.handshake_limit);
  if (!client) co_return std::unexpected(client.error());

  ipc::Activity activity;
  activity.start_timestamp = unix_millis(launch_time);
  ipc::Button button = presence_button(endpoint, options.default_server_address, options.website_url);
  std::string image = presence_image_url(endpoint, launch_time);
  // The image is optional: when the check says no, the activity goes out without it.
  if (co_await options.web_file_exists(image)) activity.small_image = std::move(image);
  activity.buttons.push_back(std::move(button));
  activity.details = presence_line(info->server_name);
  if (state) activity.state = presence_line(*state);

  // The web check above may take a while, and if the connection drops meanwhile this call fails
  // with "Not connected to Discord"; it is not repeated here.
  auto confirmed = co_await (*client)->set_activity(std::move(activity), options.call_limit);
  if (!confirmed) co_return std::unexpected(confirmed.error());
  // Discord answered without an error but with missing or null data, which is reported as a
  // failure.
  if (!*confirmed) co_return core::fail("No activity returned");
  co_return std::move(**confirmed);
}

core::Task<core::Status> clear_presence() {
  PresenceOptions defaults;
  co_return co_await clear_presence(std::move(defaults));
}

// Waits for the handshake as an update does, so it may open a connection just to clear the
// activity.
core::Task<core::Status> clear_presence(PresenceOptions options) {
  auto client = co_await handshake(options.handshake_limit);
  if (!client) co_return std::unexpected(client.error());
  co_return co_await (*client)->clear_activity(options.call_limit);
}

namespace testing {

// Takes effect at the next creation; a client already in the cell keeps its own options until
// reset_discord_client() removes it.
void set_client_options(std::optional<DiscordClientOptions> options) {
  Cell& c = cell();
  std::lock_guard lock(c.m);
  c.options = std::move(options);
}

core::Task<void> reset_discord_client() {
  std::shared_ptr<DiscordClient> old;
  {
    Cell& c = cell();
    std::lock_guard lock(c.m);
    // Moved out under the lock but closed after it is released, since close() suspends. A caller
    // arriving meanwhile finds the cell empty and creates a new client.
    old = std::move(c.client);
  }
  if (old) co_await old->close();
}

// Returns null when no client exists; unlike get_or_create_client() it does not make one.
std::shared_ptr<DiscordClient> discord_client() {
  Cell& c = cell();
  std::lock_guard lock(c.m);
  return c.client;
}

}  // namespace testing
}  // namespace presence
