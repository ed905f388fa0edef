/*
 * Runs the sampler-state planner on single calls of the game and compares the full list of calls
 * that would reach the back end. A plan holds the calls to make beforehand plus the value for the
 * game's own call, which calls_for flattens into one ordered list of type and value pairs. The
 * table varies anisotropy, bias, state and value, with 0 turning either setting off.
 */
#include "gfx/sampler.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

namespace {

using gfx::SamplerCall;

// Sampler states carry 32-bit integers, so a float bias travels as its bit pattern and not as a
// converted number.
constexpr std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }
constexpr std::uint32_t address_u = 1;  // D3DSAMP_ADDRESSU, a state the rewrite leaves alone

// The calls the back end sees for one call of the game, in order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> calls_for(std::uint32_t aniso, float lodbias,
                                                               std::uint32_t type, std::uint32_t value) {
  const auto plan = gfx::plan_sampler_state(aniso, lodbias, type, value);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
  for (std::uint32_t i = 0; i < plan.before_count; ++i) calls.emplace_back(plan.before[i].type, plan.before[i].value);
  // The game's own call comes last and keeps its type; only its value may differ. With anisotropy
  // 16 and bias -0.3, a linear minification filter gives two earlier calls and then this one,
  // three in all.
  calls.emplace_back(type, plan.value);
  return calls;
}

TEST(GfxSamplerRewrite, TableOfStates) {
  using gfx::samp_maxanisotropy, gfx::samp_minfilter, gfx::samp_mipfilter, gfx::samp_mipmaplodbias;
  using gfx::texf_anisotropic, gfx::texf_linear, gfx::texf_point;
  using Calls = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  struct Case {
    const char* what;
    std::uint32_t aniso;
    float lodbias;
    std::uint32_t type, value;
    Calls calls;
  } cases[] = {
      {"off: all pass", 0, 0.0f, samp_minfilter, texf_linear, {{samp_minfilter, texf_linear}}},
      {"linear minification becomes anisotropic", 16, 0.0f, samp_minfilter, texf_linear,
       {{samp_maxanisotropy, 16}, {samp_minfilter, texf_anisotropic}}},
      {"with a bias: anisotropy, bias, then the filter", 16, -0.3f, samp_minfilter, texf_linear,
       {{samp_maxanisotropy, 16}, {samp_mipmaplodbias, bits(-0.3f)}, {samp_minfilter, texf_anisotropic}}},
      {"point minification stays point", 8, 0.0f, samp_minfilter, texf_point, {{samp_minfilter, texf_point}}},
      {"point minification still gets the bias", 8, -1.0f, samp_minfilter, texf_point,
       {{samp_mipmaplodbias, bits(-1.0f)}, {samp_minfilter, texf_point}}},
      {"the game's anisotropy is replaced", 4, 0.0f, samp_maxanisotropy, 1, {{samp_maxanisotropy, 4}}},
      {"point mip filter becomes linear", 2, 0.0f, samp_mipfilter, texf_point, {{samp_mipfilter, texf_linear}}},
      {"no mip filter stays", 2, 0.0f, samp_mipfilter, 0, {{samp_mipfilter, 0}}},
      {"the game's bias is added to", 0, -0.3f, samp_mipmaplodbias, bits(0.5f),
       {{samp_mipmaplodbias, bits(0.5f + -0.3f)}}},
      {"bias only: linear minification is left linear", 0, -0.5f, samp_minfilter, texf_linear,
       {{samp_mipmaplodbias, bits(-0.5f)}, {samp_minfilter, texf_linear}}},
      {"aniso only: the game's bias passes", 16, 0.0f, samp_mipmaplodbias, bits(0.5f),
       {{samp_mipmaplodbias, bits(0.5f)}}},
      {"other states pass", 16, -3.0f, address_u, 3, {{address_u, 3}}},
  };
  // Whole lists are compared, so an extra, missing or reordered call fails too.
  for (const auto& c : cases) EXPECT_EQ(calls_for(c.aniso, c.lodbias, c.type, c.value), c.calls) << c.what;
  // The table compares bit patterns built with the same float sum; this reads the pattern back as
  // a number, 0.5 - 0.3 = 0.2, within float rounding.
  EXPECT_FLOAT_EQ(std::bit_cast<float>(calls_for(0, -0.3f, samp_mipmaplodbias, bits(0.5f))[0].second), 0.2f);
}

}  // namespace
