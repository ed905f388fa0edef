/*
 * Feeds the settings reader from a map in place of the process environment and checks what comes
 * out. The reader looks up each variable by name through a callback, so a test states just the
 * variables it needs. The tests cover the parsing of API names, the clamping of anisotropy,
 * multisampling and bias, the defaults, and which results count as a feature being on.
 */
#include "gfx/settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

namespace {

using gfx::GfxApi;

// The views handed to the reader point into the map's strings, so they hold only while env lives.
// The settings are returned by value, before a temporary map at the call site is destroyed.
gfx::Settings settings_from(const std::map<std::wstring, std::wstring>& env) {
  return gfx::read_settings([&](const wchar_t* name) -> std::optional<std::wstring_view> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return std::wstring_view(it->second);
  });
}

// A name must match in full apart from case: a blank on either side or a trailing letter makes it
// unknown, and unknown names fall back to dx9.
TEST(GfxSettings, ApiNamesCaseInsensitivelyOtherwiseDx9) {
  struct Case {
    const wchar_t* text;
    GfxApi api;
  } cases[] = {
      {L"dx12", GfxApi::dx12}, {L"DX12", GfxApi::dx12}, {L"Vulkan", GfxApi::vulkan},
      {L"VULKAN", GfxApi::vulkan}, {L"dx9", GfxApi::dx9}, {L"dx11", GfxApi::dx9},
      {L"", GfxApi::dx9}, {L" dx12", GfxApi::dx9}, {L"dx12 ", GfxApi::dx9}, {L"vulkanx", GfxApi::dx9},
  };
  for (const auto& c : cases) EXPECT_EQ(gfx::parse_api(c.text), c.api) << c.text;
  EXPECT_STREQ(gfx::api_name(GfxApi::dx9), "dx9");
  EXPECT_STREQ(gfx::api_name(GfxApi::dx12), "dx12");
  EXPECT_STREQ(gfx::api_name(GfxApi::vulkan), "vulkan");
}

// Anisotropy below 2 becomes 0 and above 16 becomes 16. Sample counts go down to 8, 4 or 2, so 6
// gives 4 and 16 gives 8, and a count of 1 turns multisampling off. The bias is kept between -3
// and 0, so 0.5 gives 0 and -7 gives -3.
TEST(GfxSettings, ValuesAreReadAndClamped) {
  struct Case {
    const wchar_t* name;
    const wchar_t* value;
    gfx::Settings expected;
  } cases[] = {
      {L"TERVANE_GFX_ANISO", L"8", {GfxApi::dx9, 8, 0, 0.0f}},
      {L"TERVANE_GFX_ANISO", L"1", {}},
      {L"TERVANE_GFX_ANISO", L"2", {GfxApi::dx9, 2, 0, 0.0f}},
      {L"TERVANE_GFX_ANISO", L"15", {GfxApi::dx9, 15, 0, 0.0f}},
      {L"TERVANE_GFX_ANISO", L"40", {GfxApi::dx9, 16, 0, 0.0f}},
      {L"TERVANE_GFX_ANISO", L"-40", {}},
      {L"TERVANE_GFX_ANISO", L"abc", {}},
      {L"TERVANE_GFX_ANISO", L"99999999999", {GfxApi::dx9, 16, 0, 0.0f}},
      {L"TERVANE_GFX_MSAA", L"6", {GfxApi::dx9, 0, 4, 0.0f}},
      {L"TERVANE_GFX_MSAA", L"3", {GfxApi::dx9, 0, 2, 0.0f}},
      {L"TERVANE_GFX_MSAA", L"1", {}},
      {L"TERVANE_GFX_MSAA", L"16", {GfxApi::dx9, 0, 8, 0.0f}},
      {L"TERVANE_GFX_MSAA", L"4x", {GfxApi::dx9, 0, 4, 0.0f}},
      {L"TERVANE_GFX_LODBIAS", L"-0.3", {GfxApi::dx9, 0, 0, -0.3f}},
      {L"TERVANE_GFX_LODBIAS", L"0.5", {}},
      {L"TERVANE_GFX_LODBIAS", L"-7", {GfxApi::dx9, 0, 0, -3.0f}},
      {L"TERVANE_GFX_LODBIAS", L"-3", {GfxApi::dx9, 0, 0, -3.0f}},
      {L"TERVANE_GFX_LODBIAS", L"-1e400", {GfxApi::dx9, 0, 0, -3.0f}},
      {L"TERVANE_GFX_LODBIAS", L"-nan", {}},
      {L"TERVANE_GFX_LODBIAS", L"-inf", {}},
      {L"TERVANE_GFX_API", L"DX12", {GfxApi::dx12, 0, 0, 0.0f}},
  };
  for (const auto& c : cases) {
    // Only one variable is set per case, so the other three fields must keep their defaults.
    const auto got = settings_from({{c.name, c.value}});
    const auto where = testing::Message() << c.name << "=" << c.value;
    EXPECT_EQ(got.api, c.expected.api) << where;
    EXPECT_EQ(got.aniso, c.expected.aniso) << where;
    EXPECT_EQ(got.msaa, c.expected.msaa) << where;
    EXPECT_EQ(got.lodbias, c.expected.lodbias) << where;
  }
}

TEST(GfxSettings, NegativeZeroBiasIsOff) {
  const auto got = settings_from({{L"TERVANE_GFX_LODBIAS", L"-0"}});
  // -0.0 == 0.0 holds, so only the sign bit shows that "-0" was turned into plain zero.
  EXPECT_FALSE(std::signbit(got.lodbias));
  EXPECT_FALSE(gfx::feature_on(got));
}

TEST(GfxSettings, DefaultsWhenNothingIsSet) {
  const auto got = settings_from({});
  EXPECT_EQ(got.api, GfxApi::dx9);
  EXPECT_EQ(got.aniso, 0u);
  EXPECT_EQ(got.msaa, 0u);
  EXPECT_EQ(got.lodbias, 0.0f);
  EXPECT_FALSE(gfx::feature_on(got));
}

TEST(GfxSettings, OnlyValuesOfOneTo259CharactersCount) {
  EXPECT_FALSE(gfx::env_value_counts(0));
  EXPECT_TRUE(gfx::env_value_counts(1));
  EXPECT_TRUE(gfx::env_value_counts(259));
  EXPECT_FALSE(gfx::env_value_counts(260));  // a longer value reports the size it would need
  EXPECT_FALSE(gfx::env_value_counts(261));
}

TEST(GfxSettings, AFeatureIsOnForAnyQualitySetting) {
  EXPECT_TRUE(gfx::feature_on({GfxApi::dx9, 0, 2, 0.0f}));
  EXPECT_TRUE(gfx::feature_on({GfxApi::dx9, 2, 0, 0.0f}));
  EXPECT_TRUE(gfx::feature_on({GfxApi::dx9, 0, 0, -0.1f}));
  EXPECT_FALSE(gfx::feature_on({GfxApi::dx9, 1, 0, 0.0f}));  // a single sample is not anisotropy
  // Choosing dx12 is no quality setting; patching_wanted tests the API on its own.
  EXPECT_FALSE(gfx::feature_on({GfxApi::dx12, 0, 0, 0.0f}));
}

}  // namespace
