#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace gfx {

// Direct3D 9 sampler states and texture filters that the rewrite looks at.
inline constexpr std::uint32_t samp_minfilter = 6;        // D3DSAMP_MINFILTER
inline constexpr std::uint32_t samp_mipfilter = 7;        // D3DSAMP_MIPFILTER
inline constexpr std::uint32_t samp_mipmaplodbias = 8;    // D3DSAMP_MIPMAPLODBIAS (a float's bits)
inline constexpr std::uint32_t samp_maxanisotropy = 10;   // D3DSAMP_MAXANISOTROPY
inline constexpr std::uint32_t texf_point = 1;            // D3DTEXF_POINT
inline constexpr std::uint32_t texf_linear = 2;           // D3DTEXF_LINEAR
inline constexpr std::uint32_t texf_anisotropic = 3;      // D3DTEXF_ANISOTROPIC

struct SamplerCall {
  std::uint32_t type;
  std::uint32_t value;
};

// What one SetSamplerState of the game becomes: up to two states set first on the same sampler,
// then the game's own state with `value` in place of the game's value.
struct SamplerPlan {
  std::array<SamplerCall, 2> before{};
  std::uint32_t before_count = 0;
  std::uint32_t value = 0;
};

// Runs for every sampler-state change of the game, so it only compares and never allocates.
// `aniso` below 2 and a zero `lodbias` are off.
constexpr SamplerPlan plan_sampler_state(std::uint32_t aniso, float lodbias, std::uint32_t type,
                                         std::uint32_t value) {
  SamplerPlan plan;
  plan.value = value;
  if (aniso >= 2) {
    if (type == samp_minfilter && value == texf_linear) {
      plan.before[plan.before_count++] = {samp_maxanisotropy, aniso};
      plan.value = texf_anisotropic;
    } else if (type == samp_maxanisotropy) {
      plan.value = aniso;
    } else if (type == samp_mipfilter && value == texf_point) {
      plan.value = texf_linear;  // trilinear: blend between mip levels
    }
  }
  if (lodbias != 0.0f) {
    if (type == samp_mipmaplodbias) {
      plan.value = std::bit_cast<std::uint32_t>(std::bit_cast<float>(value) + lodbias);
    } else if (type == samp_minfilter) {
      // Every minification-filter change puts our bias back on the sampler.
      plan.before[plan.before_count++] = {samp_mipmaplodbias, std::bit_cast<std::uint32_t>(lodbias)};
    }
  }
  return plan;
}

}  // namespace gfx
