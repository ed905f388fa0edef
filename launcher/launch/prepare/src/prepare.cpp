// The launch preparation, one step after another.
#include "launch/prepare.hpp"

#include "launch/launch_format.hpp"
#include "launch/prefs_migration.hpp"
#include "prep/context.hpp"

namespace launch {

namespace {

using prep::Context;
using prep::kGravlinLog;

// The injector's set-up, before the lock is held for good: it may download for minutes.
core::Task<void> prepare_injector(Context& ctx) {
  // The settings are copied into this struct so that the lock can be released at the end of the
  // block. The slow part below then works on the copies, and other users of the state aren't held
  // up.
  reshade::LaunchInputs inputs;
  {
    auto s = co_await ctx.host.state.lock();
    const auto& game = s->config.game;
    inputs.enabled = game.reshade;
    inputs.depth = game.reshade_depth;
    inputs.x64 = game.web_player_architecture == state::WebPlayerArchitecture::x64;
    inputs.dx9 = game.graphics_api == state::GraphicsApi::dx9;
    inputs.hebrew = s->config.launcher.language == "he";
  }
  ctx.hebrew = inputs.hebrew;
  const auto folders = reshade::Folders::from(ctx.host.paths);
  auto notice = co_await reshade::prepare_reshade_for_launch(ctx.host.paths.resource_dir, inputs, folders,
                                                             ctx.reshade_source());
  if (notice) {
    kGravlinLog->warn("{}", *notice);
    ctx.alert(core::AlertVariant::warning, std::move(*notice));
    // Only a starting value: prepare_game_cache raises it to 5 on a first launch.
    ctx.delay = 3;
  }
}

// The steps, the launch profile and the preferences' migration, under the lock; the launch to store.
core::Task<core::Result<PreparedLaunch>> prepare_locked(Context& ctx) {
  // Read again rather than taken from the injector's inputs, because the setting may have changed
  // while the lock was free. select_server picks the runner program by it.
  ctx.x64 = ctx.state->config.game.web_player_architecture == state::WebPlayerArchitecture::x64;
  using StepFn = prep::Step (*)(Context&);
  // The order matters, as each step feeds later ones: the server's version list is checked before
  // the build is looked up, the build gives the URLs, the asset step may rewrite them, and only
  // then do they become arguments.
  static constexpr StepFn steps[] = {
      prep::select_server,         prep::resolve_version_and_address, prep::prepare_game_cache,
      prep::choose_asset_source,   prep::add_server_arguments,        prep::add_game_settings,
  };
  // The first failure ends the preparation, and its text is passed on unchanged.
  for (StepFn step : steps)
    if (auto done = co_await step(ctx); !done) co_return std::unexpected(done.error());

  // Takes the finished command by move, so ctx.runner must not be used after this call.
  auto command = apply_launch_profile(*ctx.state, ctx.host.paths, std::move(ctx.runner),
                                      ctx.options.env_lookup ? ctx.options.env_lookup : EnvLookup(process_env_lookup));
  if (!command) co_return std::unexpected(command.error());
  migrate_player_prefs(ctx.host.paths);

  PreparedLaunch launch;
  launch.command = std::move(*command);
  // Not ctx.asset_url, which may by now be the proxy's own loopback address. A proxy is started
  // only while the URL is still the manifest's, so this is the key it was stored under.
  launch.asset_url = ctx.manifest_asset_url;
  launch.proxy_user = ctx.proxy_user;
  if (ctx.has_endpoint) launch.endpoint = ctx.endpoint;
  launch.version = ctx.version_uuid;
  co_return launch;
}

}  // namespace

core::Task<core::Result<LaunchDelay>> prep_launch(LaunchHost& host, core::Uuid server, core::Uuid version,
                                                  std::optional<std::string> session_token, PrepOptions options) {
  kGravlinLog->debug("prep_launch server {} version {}", server, version);
  Context ctx(host, std::move(options));
  ctx.server_uuid = server;
  ctx.version_uuid = version;
  ctx.session_token = std::move(session_token);

  co_await prepare_injector(ctx);

  auto s = co_await host.state.lock();
  // Valid for as long as s holds the lock, which is until this coroutine ends.
  ctx.state = &*s;
  auto launch = co_await prepare_locked(ctx);
  // Returns before the store below, so a failed preparation leaves an earlier prepared launch in
  // place.
  if (!launch) co_return std::unexpected(launch.error());
  s->prepared_launch = std::make_shared<PreparedLaunch>(std::move(*launch));
  co_return ctx.delay;
}

std::string delay_to_json(const LaunchDelay& delay) { return delay ? std::to_string(*delay) : std::string("null"); }

}  // namespace launch
