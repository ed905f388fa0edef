#pragma once
// What the launch preparation carries from step to step. Each step is one function over it,
// returning a failure the front-end sees as it is; the steps run under the state lock in the
// order prep_launch lists them.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/async.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "launch/prepare.hpp"
#include "qxbuildtool/manifest.hpp"

namespace launch::prep {

struct Context {
  Context(LaunchHost& h, PrepOptions o) : host(h), options(std::move(o)) {}

  LaunchHost& host;
  PrepOptions options;
  core::Uuid server_uuid;
  core::Uuid version_uuid;
  std::optional<std::string> session_token;

  // Copied out before the lock is taken for good.
  bool hebrew = false;
  bool x64 = true;
  LaunchDelay delay;

  state::AppState* state = nullptr;  // valid while the lock is held
  ProcessCommand runner;

  // The server.
  bool has_endpoint = false;
  std::string endpoint;
  std::optional<std::string> name;
  std::string address;
  std::vector<std::string> supported_versions;
  std::optional<std::string> icon;
  bool custom_loading_screen = false;
  std::string resolved_address;

  // The build and where its files come from.
  const qxbuildtool::Version* version = nullptr;
  std::string version_label;
  std::filesystem::path game_cache;
  std::string manifest_asset_url;  // the proxy key, never replaced
  std::string asset_url;
  bool proxy_user = false;  // this launch holds one user of the proxy keyed by manifest_asset_url
  std::string main_url;
  PixelSize window = kDefaultGameWindowSize;

  void alert(core::AlertVariant variant, std::string text) { core::emit_alert(host.events, variant, std::move(text)); }
  const reshade::Source& reshade_source() const {
    return options.reshade_source ? *options.reshade_source : reshade::Source::built_in();
  }
};

using Step = core::Task<core::Status>;

inline constinit core::log::Target kGravlinLog{"gravlin"};

// The runner's program, the server, its name and icon; the build and the server's address.
Step select_server(Context& ctx);
Step resolve_version_and_address(Context& ctx);
// The game cache (seeded from the parent build's), the first-launch notice, the URLs.
Step prepare_game_cache(Context& ctx);
// The offline cache, else the remote host (HTTPS form or local proxy); the main file.
Step choose_asset_source(Context& ctx);
// The server's arguments and, with an API host, the session cookie.
Step add_server_arguments(Context& ctx);
// Window size, loading screen, graphics layer, frame cap, preferences file.
Step add_game_settings(Context& ctx);

}  // namespace launch::prep
