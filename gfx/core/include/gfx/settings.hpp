#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace gfx {

enum class GfxApi : std::uint32_t { dx9 = 0, dx12 = 1, vulkan = 2 };

// The name the log shows for an API: "dx9", "dx12" or "vulkan".
const char* api_name(GfxApi api);

// The layer's settings, read once from the environment on the first call of any export and only
// read afterwards. The launcher writes them for the game runner; nothing else sets them.
struct Settings {
  GfxApi api = GfxApi::dx9;  // TERVANE_GFX_API: back end asked for; falls back to dx9 when missing
  std::uint32_t aniso = 0;   // TERVANE_GFX_ANISO: forced anisotropic filtering, 0 (off) or 2 to 16
  std::uint32_t msaa = 0;    // TERVANE_GFX_MSAA: multisampling, 0 (off), 2, 4 or 8 samples
  float lodbias = 0.0f;      // TERVANE_GFX_LODBIAS: added to every mip LOD bias, -3.0 to 0.0
};

// Whether any image-quality setting is on: the Direct3D objects are patched only then (or on dx12).
bool feature_on(const Settings& settings);

// "dx12" and "vulkan" in any case select those back ends; anything else is dx9.
GfxApi parse_api(std::wstring_view text);

// 16 or more gives 16, 2 to 15 stay, less than 2 is off.
std::uint32_t clamp_aniso(std::int32_t value);
// Rounded down to a supported sample count: 8, 4, 2, or 0 (off) below 2.
std::uint32_t clamp_msaa(std::int32_t value);
// Limited to -3.0 to 0.0 (a negative zero reads as zero).
float clamp_lodbias(double value);

// Environment values are read into buffers of this many wide characters; a value counts only when
// the read reports 1 to 259 characters (unset, empty and longer values leave the default).
inline constexpr std::size_t env_buffer_chars = 260;
bool env_value_counts(std::size_t reported_length);

// Reads TERVANE_GFX_API, _ANISO, _MSAA and _LODBIAS, in that order, through `lookup`, which gives a
// variable's value when it counts.
using EnvLookup = std::function<std::optional<std::wstring_view>(const wchar_t* name)>;
Settings read_settings(const EnvLookup& lookup);

}  // namespace gfx
