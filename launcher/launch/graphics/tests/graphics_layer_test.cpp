/*
 * Checks how launch::apply_graphics_settings turns game settings and the DLLs found on disk into
 * environment variables, arguments and log lines. Each table row gets a fresh folder, where the
 * layer DLLs and d3d9.dll are laid out as the row says. The settings are then applied to a small
 * command, and its environment, arguments and captured log are compared with the row.
 */
#include "launch/graphics_layer.hpp"

#include <gtest/gtest.h>

#include "core/digest.hpp"
#include "core/file_write.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/test_dir.hpp"

namespace {

namespace fs = std::filesystem;
using state::GraphicsApi;
using state::GraphicsQuality;
using state::WebPlayerArchitecture;

// own has the content whose digest stands in the source, foreign has other content, missing means
// no d3d9.dll at all.
enum class D3d9 { own, foreign, missing };

struct Row {
  GraphicsQuality quality;
  GraphicsApi api;
  WebPlayerArchitecture arch;
  bool reshade, depth;
  bool layer_present;
  D3d9 d3d9;
  // What the runner gets: the variables in order ("CHAIN" stands for the d3d9.dll's full path).
  std::vector<std::pair<std::string, std::string>> env;
  // Whether "--force-vulkan" is expected after the arguments already there. In the table this goes
  // with an empty env: Vulkan was chosen, but the layer is not used or is missing.
  bool force_vulkan;
};

TEST(GraphicsLayer, SettingsTable) {
  using Q = GraphicsQuality;
  using A = GraphicsApi;
  const auto x64 = WebPlayerArchitecture::x64, x86 = WebPlayerArchitecture::x86;
  using E = std::vector<std::pair<std::string, std::string>>;
  // Shared by two rows that differ in reshade, depth and d3d9.dll, which shows that none of these
  // changes the result under Vulkan.
  const E ultra_vk64{{"UNITY_QX_DX_DLL", "tervane_gfx64.dll"}, {"TERVANE_GFX_API", "vulkan"}, {"TERVANE_GFX_ANISO", "16"},
                     {"TERVANE_GFX_MSAA", "4"}, {"TERVANE_GFX_LODBIAS", "-0.3"}};
  // Neighbouring rows isolate one rule each. TERVANE_GFX_CHAIN appears only with dx9, reshade on
  // and our own d3d9.dll; the foreign one leaves it out. Ultra asks for MSAA 4, but the dx9 row
  // with reshade and depth gets 0, while the dx9 row without depth keeps 4. High expects MSAA 0
  // and LOD bias 0 throughout. Original needs the layer only for dx12, and then with zeros.
  const Row rows[] = {
      {Q::original, A::dx9, x64, false, false, true, D3d9::own, {}, false},
      {Q::original, A::vulkan, x64, false, false, true, D3d9::missing, {}, true},
      {Q::original, A::dx12, x64, false, false, true, D3d9::own,
       {{"UNITY_QX_DX_DLL", "tervane_gfx64.dll"}, {"TERVANE_GFX_API", "dx12"}, {"TERVANE_GFX_ANISO", "0"},
        {"TERVANE_GFX_MSAA", "0"}, {"TERVANE_GFX_LODBIAS", "0"}},
       false},
      {Q::original, A::dx12, x64, false, false, false, D3d9::missing, {}, false},
      {Q::ultra, A::vulkan, x64, false, false, true, D3d9::missing, ultra_vk64, false},
      {Q::ultra, A::vulkan, x64, true, true, true, D3d9::own, ultra_vk64, false},  // depth only matters under dx9
      {Q::ultra, A::vulkan, x64, false, false, false, D3d9::missing, {}, true},
      {Q::ultra, A::dx9, x64, true, true, true, D3d9::own,
       {{"UNITY_QX_DX_DLL", "tervane_gfx64.dll"}, {"TERVANE_GFX_API", "dx9"}, {"TERVANE_GFX_ANISO", "16"},
        {"TERVANE_GFX_MSAA", "0"}, {"TERVANE_GFX_LODBIAS", "-0.3"}, {"TERVANE_GFX_CHAIN", "CHAIN"}},
       false},
      {Q::ultra, A::dx9, x86, true, false, true, D3d9::foreign,
       {{"UNITY_QX_DX_DLL", "tervane_gfx32.dll"}, {"TERVANE_GFX_API", "dx9"}, {"TERVANE_GFX_ANISO", "16"},
        {"TERVANE_GFX_MSAA", "4"}, {"TERVANE_GFX_LODBIAS", "-0.3"}},
       false},
      {Q::high, A::dx9, x64, true, false, true, D3d9::own,
       {{"UNITY_QX_DX_DLL", "tervane_gfx64.dll"}, {"TERVANE_GFX_API", "dx9"}, {"TERVANE_GFX_ANISO", "16"},
        {"TERVANE_GFX_MSAA", "0"}, {"TERVANE_GFX_LODBIAS", "0"}, {"TERVANE_GFX_CHAIN", "CHAIN"}},
       false},
      {Q::high, A::dx9, x64, false, false, true, D3d9::missing,
       {{"UNITY_QX_DX_DLL", "tervane_gfx64.dll"}, {"TERVANE_GFX_API", "dx9"}, {"TERVANE_GFX_ANISO", "16"},
        {"TERVANE_GFX_MSAA", "0"}, {"TERVANE_GFX_LODBIAS", "0"}},
       false},
      {Q::high, A::dx12, x86, true, true, true, D3d9::own,
       {{"UNITY_QX_DX_DLL", "tervane_gfx32.dll"}, {"TERVANE_GFX_API", "dx12"}, {"TERVANE_GFX_ANISO", "16"},
        {"TERVANE_GFX_MSAA", "0"}, {"TERVANE_GFX_LODBIAS", "0"}},
       false},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "row " << n++);
    TestDir dir;
    launch::reshade::Source source;
    // The only field of the source that is filled; it is what tells "our d3d9" from "theirs"
    // below, also in the x86 rows.
    source.dll64_sha256 = core::sha256_hex("our d3d9");
    const fs::path res = dir.path();
    if (r.layer_present) {
      ASSERT_TRUE(core::write_file_atomic(res / "tervane_gfx64.dll", "layer"));
      ASSERT_TRUE(core::write_file_atomic(res / "tervane_gfx32.dll", "layer"));
    } else {
      // Only the 64-bit name is needed, as both rows without the layer are x64.
      fs::create_directories(res / "tervane_gfx64.dll");  // a folder doesn't count
    }
    if (r.d3d9 != D3d9::missing) {
      ASSERT_TRUE(core::write_file_atomic(res / "d3d9.dll", r.d3d9 == D3d9::own ? "our d3d9" : "theirs"));
    }

    state::GameSettings game;
    game.graphics_quality = r.quality;
    game.graphics_api = r.api;
    game.web_player_architecture = r.arch;
    game.reshade = r.reshade;
    game.reshade_depth = r.depth;
    launch::ProcessCommand cmd;
    cmd.arguments = {"-m", "main"};
    // Has to exist before the call, or the lines logged during it would be missed.
    test_support::LogCapture log("gravlin::tervane");
    launch::apply_graphics_settings(cmd, game, res, source);

    // The command keeps its settings in name order: build the expected list the same way.
    launch::EnvSettings want;
    // The folder differs on each run, so the table holds a placeholder that becomes the real path
    // here.
    for (auto [name, value] : r.env) want.set(name, value == "CHAIN" ? (res / "d3d9.dll").string() : value);
    EXPECT_EQ(cmd.env.list(), want.list());
    const std::vector<std::string> want_args =
        r.force_vulkan ? std::vector<std::string>{"-m", "main", "--force-vulkan"} : std::vector<std::string>{"-m", "main"};
    EXPECT_EQ(cmd.arguments, want_args);
    // The layer is wanted for a quality other than original, or for dx12. Only then does a missing
    // DLL deserve a warning: original with dx12 and no layer expects one, original with vulkan
    // expects none.
    const bool called = r.quality != Q::original || r.api == A::dx12;
    const std::string file = r.arch == x64 ? "tervane_gfx64.dll" : "tervane_gfx32.dll";
    // The count is checked in rows without a warning too, so a stray or repeated one fails the
    // test.
    EXPECT_EQ(log.count(spdlog::level::warn, file + " is missing; using the stock graphics path"),
              called && !r.layer_present ? 1u : 0u);
    // Reads the row's values by position: 0 is the DLL, 1 to 4 are API, anisotropy, MSAA and LOD
    // bias. New rows must keep that order here, although the comparison of the lists above does
    // not depend on it.
    if (!r.env.empty()) {
      EXPECT_EQ(log.count(spdlog::level::debug, "Graphics layer: " + file + " api=" + r.env[1].second +
                                                    " aniso=" + r.env[2].second + " msaa=" + r.env[3].second +
                                                    " lodbias=" + r.env[4].second),
                1u);
    }
  }
}

}  // namespace
