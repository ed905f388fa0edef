// The runner's program, the chosen server and the build it runs.
#include <variant>

#include "api/client.hpp"
#include "launch/runner_contract.hpp"
#include "prep/context.hpp"
#include "state/network.hpp"
#include "state/servers.hpp"

namespace launch::prep {

namespace fs = std::filesystem;


// Fills in the server's side of the context from one of two kinds of entry: a simple one holds its
// address and single version itself, while an endpoint one is asked over the network. Failing to
// reach the API ends the launch, but a missing icon does not.
Step select_server(Context& ctx) {
  const fs::path& resources = ctx.host.paths.resource_dir;
  ctx.runner.program = (resources / (ctx.x64 ? runner::program_x64 : runner::program_x86)).string();
  ctx.runner.working_dir = resources;

  const state::ServerEntry* entry = nullptr;
  for (const auto& s : ctx.state->servers)
    if (s.uuid == ctx.server_uuid) {
      entry = &s;
      break;
    }
  if (!entry) co_return core::fail("Server {} not found", ctx.server_uuid);

  if (const auto* plain = std::get_if<state::ServerEntry::Simple>(&entry->kind)) {
    ctx.address = plain->ip;
    // A list of one, so resolve_version_and_address can check both kinds of server the same way:
    // here the chosen build must be exactly this one.
    ctx.supported_versions = {plain->version};
    ctx.name = entry->description;
  } else {
    // Later steps go by this flag: it makes add_server_arguments pass the endpoint and ask for a
    // session cookie, and puts the endpoint in the prepared launch.
    ctx.has_endpoint = true;
    ctx.endpoint = std::get<state::ServerEntry::Endpoint>(entry->kind).endpoint;
    // The server's own failure text is not shown: the player can't act on it.
    auto info = co_await api::fetch_server_info(ctx.endpoint);
    if (!info) co_return core::fail("Failed to contact API server");
    ctx.name = info->server_name;
    ctx.address = info->login_address;
    ctx.supported_versions = info->game_versions;
    ctx.custom_loading_screen = info->custom_loading_screen;
    const std::string icon_url = api::api_url(ctx.endpoint, "/launcher/icon.ico");
    // The icon is the answer of this very URL: a redirect elsewhere is no icon.
    core::http::Request head(core::http::Method::head, icon_url);
    head.follow_redirects = false;
    auto probe = co_await api::http_client().send(std::move(head));
    // A failed request or any status but 200 leaves the icon unset, and the runner then gets no
    // icon argument.
    if (probe && probe->status == 200) ctx.icon = icon_url;
  }

  // Runs after both branches, so for the official server the bundled file wins over an icon URL
  // found above. Without that file, the earlier result stands.
  if (ctx.server_uuid == state::official_server_uuid()) {
    const fs::path icon = resources / runner::official_icon;
    std::error_code ec;
    if (fs::is_regular_file(icon, ec)) ctx.icon = icon.string();
  }
  co_return core::Status{};
}

Step resolve_version_and_address(Context& ctx) {
  const std::string wanted = ctx.version_uuid.to_string();
  // Compared as text, so a server's version must be spelled exactly as to_string writes the UUID.
  // Checking first spares an unsupported build the address lookup.
  if (std::find(ctx.supported_versions.begin(), ctx.supported_versions.end(), wanted) == ctx.supported_versions.end())
    co_return core::fail("Version {} not supported by server", wanted);

  state::Resolver resolve = ctx.options.resolve ? ctx.options.resolve : state::Resolver(state::system_resolve);
  auto resolved = co_await state::resolve_server_address(ctx.address, resolve);
  if (!resolved) co_return std::unexpected(resolved.error());
  ctx.resolved_address = std::move(*resolved);

  // Points into the state's own list, so it holds only under the lock. The following steps
  // dereference it without a check and rely on this step having succeeded.
  ctx.version = state::find_version(ctx.state->versions, ctx.version_uuid);
  if (!ctx.version) co_return core::fail("Version {} not found", wanted);
  ctx.version_label = ctx.version->name ? *ctx.version->name : wanted;
  co_return core::Status{};
}

}  // namespace launch::prep
