/*
 * Decides how the chosen graphics quality and API reach the game runner: as environment variables
 * for a graphics layer DLL, or as a command line flag. apply_graphics_settings is the entry point
 * and calls configure_graphics_layer only for settings that need the layer. Its result then
 * decides whether a Vulkan choice still has to be passed as the flag.
 */
#include "launch/graphics_layer.hpp"

#include <system_error>

#include "core/log.hpp"
#include "core/text.hpp"
#include "launch/runner_contract.hpp"

namespace launch {
namespace {

constinit core::log::Target kTervaneLog{"gravlin::tervane"};

// The values are text because they go into environment variables unchanged.
struct QualityRow {
  const char* aniso;
  const char* msaa;
  const char* lodbias;
};

QualityRow quality_row(state::GraphicsQuality q) {
  switch (q) {
    case state::GraphicsQuality::original: return {"0", "0", "0"};
    case state::GraphicsQuality::ultra: return {"16", "4", "-0.3"};
    case state::GraphicsQuality::high: return {"16", "0", "0"};
  }
  // Reached only by a value outside the enum, which gets the same row as original.
  return {"0", "0", "0"};
}

const char* api_name(state::GraphicsApi api) {
  switch (api) {
    case state::GraphicsApi::vulkan: return "vulkan";
    case state::GraphicsApi::dx12: return "dx12";
    case state::GraphicsApi::dx9: return "dx9";
  }
  return "dx9";
}

}  // namespace

bool configure_graphics_layer(ProcessCommand& runner, const state::GameSettings& game,
                              const std::filesystem::path& resource_dir, const reshade::Source& source) {
  const std::string_view file =
      game.web_player_architecture == state::WebPlayerArchitecture::x64 ? runner::gfx_dll_x64 : runner::gfx_dll_x86;
  std::error_code ec;
  // Checked before the first variable is set, so a false return leaves the runner untouched. With
  // the error_code form, a path that can't be examined counts as missing and doesn't throw.
  if (!std::filesystem::is_regular_file(resource_dir / file, ec)) {
    kTervaneLog->warn("{} is missing; using the stock graphics path", file);
    return false;
  }
  const bool dx9 = game.graphics_api == state::GraphicsApi::dx9;
  // Ultra gives msaa "4", but with ReShade depth effects on dx9 the next step turns it to "0";
  // aniso "16" and lodbias "-0.3" stay.
  QualityRow row = quality_row(game.graphics_quality);
  // Depth effects need the depth buffer that multisampling would take from ReShade.
  if (game.reshade && game.reshade_depth && dx9) row.msaa = "0";
  const char* api = api_name(game.graphics_api);
  runner.env.set(std::string(runner::env_dx_dll), std::string(file));
  runner.env.set(std::string(runner::env_gfx_api), api);
  runner.env.set(std::string(runner::env_gfx_aniso), row.aniso);
  runner.env.set(std::string(runner::env_gfx_msaa), row.msaa);
  runner.env.set(std::string(runner::env_gfx_lodbias), row.lodbias);
  if (dx9) {
    // Looks in resource_dir, where the layer's own file lies, not in the runner's folder. A
    // d3d9.dll with an unknown digest is not chained.
    if (auto chain = reshade::find_launcher_d3d9(resource_dir, source))
      runner.env.set(std::string(runner::env_gfx_chain), core::path_to_text(*chain));
  }
  kTervaneLog->debug("Graphics layer: {} api={} aniso={} msaa={} lodbias={}", file, api, row.aniso, row.msaa, row.lodbias);
  return true;
}

void apply_graphics_settings(ProcessCommand& runner, const state::GameSettings& game,
                             const std::filesystem::path& resource_dir, const reshade::Source& source) {
  bool layer = false;
  if (game.graphics_quality != state::GraphicsQuality::original || game.graphics_api == state::GraphicsApi::dx12)
    layer = configure_graphics_layer(runner, game, resource_dir, source);
  // Original quality with Vulkan skips the layer and gets the flag. Ultra with Vulkan gets the
  // flag only when the layer's file is missing, since otherwise the API is already in the
  // environment.
  if (!layer && game.graphics_api == state::GraphicsApi::vulkan)
    runner.arguments.emplace_back(runner::flag_force_vulkan);
}

}  // namespace launch
