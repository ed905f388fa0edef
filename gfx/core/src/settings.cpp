/*
 * Turns the raw text of four environment variables into a Settings value that is within range.
 * read_settings asks the lookup for each variable, passes numbers through the scanners and then
 * through a clamp, and keeps the default where the lookup gives nothing. The functions hold no
 * state, and bad text ends up as a default or a limit, not as an error.
 */
#include "gfx/settings.hpp"

#include "gfx/number_scan.hpp"

namespace gfx {
namespace {

// Only `text` is folded, so `lower` must already be in lower case. The result doesn't depend on
// the locale.
bool equals_ignoring_ascii_case(std::wstring_view text, std::wstring_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

const char* api_name(GfxApi api) {
  switch (api) {
    case GfxApi::dx12: return "dx12";
    case GfxApi::vulkan: return "vulkan";
    // Leaving the switch here lets a value outside the enumeration read as dx9 too.
    case GfxApi::dx9: break;
  }
  return "dx9";
}

bool feature_on(const Settings& settings) {
  return settings.msaa != 0 || settings.aniso >= 2 || settings.lodbias != 0.0f;
}

GfxApi parse_api(std::wstring_view text) {
  if (equals_ignoring_ascii_case(text, L"dx12")) return GfxApi::dx12;
  if (equals_ignoring_ascii_case(text, L"vulkan")) return GfxApi::vulkan;
  return GfxApi::dx9;
}

std::uint32_t clamp_aniso(std::int32_t value) {
  if (value >= 16) return 16;
  if (value < 2) return 0;
  return static_cast<std::uint32_t>(value);
}

std::uint32_t clamp_msaa(std::int32_t value) {
  if (value >= 8) return 8;
  if (value >= 4) return 4;
  if (value >= 2) return 2;
  return 0;
}

float clamp_lodbias(double value) {
  // A NaN fails both comparisons and so reads as 0.
  if (value < -3.0) return -3.0f;
  if (value < 0.0) return static_cast<float>(value);
  return 0.0f;  // above zero, zero itself and negative zero
}

bool env_value_counts(std::size_t reported_length) {
  return reported_length >= 1 && reported_length < env_buffer_chars;
}

Settings read_settings(const EnvLookup& lookup) {
  Settings settings;
  if (auto value = lookup(L"TERVANE_GFX_API")) settings.api = parse_api(*value);
  if (auto value = lookup(L"TERVANE_GFX_ANISO")) settings.aniso = clamp_aniso(scan_int(*value));
  // For example, "6" scans to 6 and is rounded down to 4 samples.
  if (auto value = lookup(L"TERVANE_GFX_MSAA")) settings.msaa = clamp_msaa(scan_int(*value));
  if (auto value = lookup(L"TERVANE_GFX_LODBIAS")) settings.lodbias = clamp_lodbias(scan_double(*value));
  return settings;
}

}  // namespace gfx
