// The game settings' part of the runner command: window size, loading screen, graphics layer,
// frame-rate cap and the preferences file.
#include "launch/graphics_layer.hpp"
#include "launch/loading_screen.hpp"
#include "launch/prefs_migration.hpp"
#include "launch/runner_contract.hpp"
#include "prep/context.hpp"

namespace launch::prep {

namespace {

// Also records the size in the context, so the loading screen is composed for the same window the
// runner is told to open. 1600x900 adds four arguments: each name followed by its number.
void add_size(Context& ctx, PixelSize size) {
  ctx.runner.arguments.emplace_back(runner::arg_width);
  ctx.runner.arguments.push_back(std::to_string(size.width));
  ctx.runner.arguments.emplace_back(runner::arg_height);
  ctx.runner.arguments.push_back(std::to_string(size.height));
  ctx.window = size;
}

void add_window_size(Context& ctx) {
  const auto& game = ctx.state->config.game;
  std::optional<PixelSize> chosen;
  if (game.window_size) chosen = PixelSize{game.window_size->width, game.window_size->height};
  // With no size, no arguments are added and ctx.window keeps its 1280x720 default.
  if (auto size = game_window_size(chosen, game.native_resolution, ctx.host.primary_monitor)) add_size(ctx, *size);
}

// Off still sets the variable, to the fixed fps_cap_old value; a limit of 144 sets it to "144";
// plain on leaves it unset, so this step then names no cap.
void set_frame_cap(Context& ctx) {
  const auto& fps = ctx.state->config.game.fps_fix;
  switch (fps.mode) {
    case state::FpsFix::Mode::off:
      ctx.runner.env.set(std::string(runner::env_fps_cap), std::string(runner::fps_cap_old));
      break;
    case state::FpsFix::Mode::on_with_limiter:
      ctx.runner.env.set(std::string(runner::env_fps_cap), std::to_string(fps.limit));
      break;
    case state::FpsFix::Mode::on:
      break;
  }
}

}  // namespace

Step add_game_settings(Context& ctx) {
  const auto& resources = ctx.host.paths.resource_dir;
  // Must come before ctx.window is read below, or the picture would be composed for the default
  // size whatever the player chose.
  add_window_size(ctx);
  // Composing the picture takes a while at large sizes: off the runtime's threads.
  const auto img_dir = resources / runner::loading_picture_dir;
  const PixelSize window = ctx.window;
  co_await core::on_blocking([&] { prepare_loading_screen(img_dir, window); });
  apply_graphics_settings(ctx.runner, ctx.state->config.game, resources, ctx.reshade_source());
  set_frame_cap(ctx);
  set_player_prefs_variable(ctx.runner, ctx.host.paths);
  co_return core::Status{};
}

}  // namespace launch::prep
