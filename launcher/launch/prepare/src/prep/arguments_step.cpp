// The runner's arguments that name the files, the server and, with an API host, the player.
#include <algorithm>
#include <chrono>

#include "api/client.hpp"
#include "launch/runner_contract.hpp"
#include "prep/context.hpp"
#include "state/servers.hpp"

namespace launch::prep {

namespace {

void add(ProcessCommand& c, std::string_view name, std::string value) {
  c.arguments.emplace_back(name);
  c.arguments.push_back(std::move(value));
}

std::uint64_t now_unix(const Context& ctx) {
  if (ctx.options.now_unix_seconds) return ctx.options.now_unix_seconds();
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

// A line break or another control character would let the cookie pass for more lines, or other
// arguments, in what the runner and its logs make of it.
bool has_control_character(std::string_view text) {
  return std::ranges::any_of(text, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// The cookie the game signs in with; neither it nor the token is ever logged.
Step add_player(Context& ctx) {
  std::string token = *ctx.session_token;
  auto cookie = co_await api::request_cookie(ctx.endpoint, std::move(token));
  if (!cookie) co_return std::unexpected(cookie.error());
  if (auto fresh = api::check_cookie_fresh(*cookie, now_unix(ctx)); !fresh) co_return fresh;
  if (has_control_character(cookie->cookie))
    co_return core::fail("The server's session cookie holds a control character; not starting the game with it");
  add(ctx.runner, runner::arg_user_name, std::move(cookie->username));
  add(ctx.runner, runner::arg_session_cookie, std::move(cookie->cookie));
  co_return core::Status{};
}

}  // namespace

Step add_server_arguments(Context& ctx) {
  kGravlinLog->debug("Asset URL: {}", ctx.asset_url);
  kGravlinLog->debug("Main URL: {}", ctx.main_url);
  add(ctx.runner, runner::arg_main_file, ctx.main_url);
  add(ctx.runner, runner::arg_server_address, ctx.resolved_address);
  add(ctx.runner, runner::arg_asset_url, ctx.asset_url + "/");
  if (ctx.name) add(ctx.runner, runner::arg_server_name, *ctx.name);
  if (ctx.icon) add(ctx.runner, runner::arg_icon, *ctx.icon);
  if (!ctx.has_endpoint) co_return core::Status{};

  if (ctx.session_token) {
    if (auto added = co_await add_player(ctx); !added) co_return added;
  } else {
    kGravlinLog->warn("No session token provided for endpoint server");
  }
  add(ctx.runner, runner::arg_endpoint, ctx.endpoint);
  if (ctx.custom_loading_screen && ctx.server_uuid != state::official_server_uuid())
    ctx.runner.arguments.emplace_back(runner::flag_loader_images);
  co_return core::Status{};
}

}  // namespace launch::prep
