/*
 * Checks the sample-count picker and the retry around device creation without Direct3D. The picker
 * tests run pick_msaa on a stand-alone record and a table-driven probe, then compare the questions
 * the probe was asked and the record left behind. The retry tests start from a record as the
 * picker would leave it and feed scripted results to call_with_msaa_retry. Order matters in the
 * recorded lists, so a change in how the picker probes shows up as a failure.
 */
#include "gfx/msaa.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// The fields of the platform's present-parameters record that the picker uses, by the same names.
struct Params {
  std::uint32_t BackBufferWidth = 1280;
  std::uint32_t BackBufferHeight = 720;
  std::uint32_t BackBufferFormat = 22;  // X8R8G8B8
  std::uint32_t BackBufferCount = 1;
  std::uint32_t MultiSampleType = 0;
  std::uint32_t MultiSampleQuality = 0;
  // Differs from the discard value 1, so a test can see whether the picker wrote it.
  std::uint32_t SwapEffect = 3;  // copy
  void* hDeviceWindow = nullptr;
  int Windowed = 1;
  int EnableAutoDepthStencil = 0;
  std::uint32_t AutoDepthStencilFormat = 0;
  std::uint32_t Flags = 1 | 2;  // lockable back buffer and one more flag
  std::uint32_t FullScreen_RefreshRateInHz = 0;
  std::uint32_t PresentationInterval = 0;
  // Compares every field, which also catches a write to one the picker should leave alone.
  bool operator==(const Params&) const = default;
};

constexpr std::uint32_t d24s8 = 75;

// Answers from a table of the highest sample count per format, and keeps the questions asked.
struct Probe {
  std::map<std::uint32_t, std::uint32_t> max_samples{{22, 8}, {d24s8, 8}};
  bool display_mode_ok = true;
  // Not in the table above, so a test that expects a pick through the display mode has to change
  // it.
  std::uint32_t display_mode_format = 21;
  std::vector<std::string> asked;

  bool display_format(std::uint32_t& out) {
    asked.push_back("display mode");
    // On failure `out` stays untouched.
    if (display_mode_ok) out = display_mode_format;
    return display_mode_ok;
  }
  bool supports(std::uint32_t format, int windowed, std::uint32_t count) {
    // Recorded before the answer is known, as format/windowed/count, so refused counts appear in
    // the list too.
    asked.push_back(std::to_string(format) + "/" + std::to_string(windowed) + "/" + std::to_string(count));
    auto it = max_samples.find(format);
    // A format missing from the table supports no count at all.
    return it != max_samples.end() && count <= it->second;
  }
};

TEST(GfxPickMsaa, FallsBackToTheHighestSupportedCount) {
  Probe probe;
  probe.max_samples[22] = 4;
  Params params;
  const auto pick = gfx::pick_msaa(8, &params, probe);
  EXPECT_EQ(pick.outcome, gfx::MsaaOutcome::picked);
  EXPECT_EQ(pick.samples, 4u);
  // 8 is above the limit of 4 and is refused; 4 passes and ends the search, so 2 is never asked.
  EXPECT_EQ(probe.asked, (std::vector<std::string>{"22/1/8", "22/1/4"}));
  Params expected;
  expected.MultiSampleType = 4;
  expected.MultiSampleQuality = 0;
  expected.SwapEffect = 1;
  expected.Flags = 2;  // only the lockable flag goes
  EXPECT_EQ(params, expected);
}

TEST(GfxPickMsaa, TheDepthFormatMustPassToo) {
  Probe probe;
  // The back buffer would allow 8, but the depth format refuses 8 and 4. Each of those counts
  // costs two questions, and only 2 passes both.
  probe.max_samples[d24s8] = 2;
  Params params;
  params.EnableAutoDepthStencil = 1;
  params.AutoDepthStencilFormat = d24s8;
  params.Windowed = 0;
  const auto pick = gfx::pick_msaa(8, &params, probe);
  EXPECT_EQ(pick.samples, 2u);
  EXPECT_EQ(params.MultiSampleType, 2u);
  EXPECT_EQ(probe.asked, (std::vector<std::string>{"22/0/8", "75/0/8", "22/0/4", "75/0/4", "22/0/2", "75/0/2"}));
}

TEST(GfxPickMsaa, UnknownFormatIsTestedWithTheDisplayModeFormat) {
  Probe probe;
  probe.display_mode_format = 22;
  Params params;
  params.BackBufferFormat = gfx::format_unknown;
  const auto pick = gfx::pick_msaa(2, &params, probe);
  EXPECT_EQ(pick.samples, 2u);
  EXPECT_EQ(probe.asked, (std::vector<std::string>{"display mode", "22/1/2"}));
  // The display-mode format was used for the question only and must not leak into the record.
  EXPECT_EQ(params.BackBufferFormat, gfx::format_unknown);
  EXPECT_EQ(params.MultiSampleType, 2u);
}

TEST(GfxPickMsaa, NothingChangesWhenOffWithoutRecordOrDisplayMode) {
  Probe probe;
  Params params;
  EXPECT_EQ(gfx::pick_msaa(0, &params, probe).outcome, gfx::MsaaOutcome::unchanged);
  EXPECT_EQ(gfx::pick_msaa<Params>(4, nullptr, probe).outcome, gfx::MsaaOutcome::unchanged);
  // Both calls have to return before any question to the back end.
  EXPECT_TRUE(probe.asked.empty());

  probe.display_mode_ok = false;
  params.BackBufferFormat = gfx::format_unknown;
  EXPECT_EQ(gfx::pick_msaa(4, &params, probe).outcome, gfx::MsaaOutcome::unchanged);
  // Without a format there is nothing to test, so no sample count may be asked after the failed
  // query.
  EXPECT_EQ(probe.asked, (std::vector<std::string>{"display mode"}));
  Params unchanged;
  unchanged.BackBufferFormat = gfx::format_unknown;
  EXPECT_EQ(params, unchanged);
}

TEST(GfxPickMsaa, NoSupportedCountLeavesTheRecordAlone) {
  Probe probe;
  // Halving goes from 4 to 2 and then stops, since 1 is below the lowest count tried.
  probe.max_samples[22] = 0;
  Params params;
  const auto pick = gfx::pick_msaa(4, &params, probe);
  EXPECT_EQ(pick.outcome, gfx::MsaaOutcome::unsupported);
  EXPECT_EQ(probe.asked, (std::vector<std::string>{"22/1/4", "22/1/2"}));
  EXPECT_EQ(params, Params{});
}

// The pick equals the count already in the record, yet the quality level is still reset from 3 to
// 0.
TEST(GfxPickMsaa, AGameAskingForTheSameCountGetsTheSameValues) {
  Probe probe;
  Params params;
  params.MultiSampleType = 4;
  params.MultiSampleQuality = 3;
  gfx::pick_msaa(4, &params, probe);
  EXPECT_EQ(params.MultiSampleType, 4u);
  EXPECT_EQ(params.MultiSampleQuality, 0u);
}

// Plays back one scripted result per call and notes the sample count each call saw. A call beyond
// the script makes at() throw, so an unexpected retry fails the test.
struct Backend {
  std::vector<std::uint32_t> samples_seen;
  std::vector<long> results;
  long operator()(const Params& params) {
    samples_seen.push_back(params.MultiSampleType);
    const long result = results.at(samples_seen.size() - 1);
    return result;
  }
};

TEST(GfxMsaaRetry, RefusedMultisamplingIsRetriedWithTheCallersRecord) {
  // Subtracting 2^32 gives the negative number these 32 bits stand for, -2005530518. Where long
  // has 64 bits, the plain constant would be positive and wouldn't count as a refusal.
  constexpr long not_available = static_cast<long>(0x8876086AL - 0x100000000L);
  struct Case {
    const char* what;
    std::uint32_t callers_samples;
    std::vector<long> results;
    std::vector<std::uint32_t> samples_seen;
    long final_result;
    int refused;
  } cases[] = {
      {"accepted at once", 0, {0}, {4}, 0, 0},
      {"refused, retried, accepted", 0, {not_available, 0}, {4, 0}, 0, 1},
      {"refused twice: the retry's failure is final", 0, {not_available, -5}, {4, 0}, -5, 1},
      {"the game's own count was not changed: no retry", 4, {not_available}, {4}, not_available, 0},
  };
  for (const auto& c : cases) {
    Params params;
    params.MultiSampleType = c.callers_samples;
    // Copied before the lines below imitate the picker, because this is the record the retry must
    // restore.
    const Params callers = params;
    params.MultiSampleType = 4;  // as the picker left it
    params.SwapEffect = 1;
    Backend backend{{}, c.results};
    std::vector<long> refused;
    // The call reads `params` by reference, so the second attempt sees the restored record: 4
    // samples first, then the caller's 0.
    const long result = gfx::call_with_msaa_retry(
        &params, callers, [&] { return backend(params); }, [&](long code) { refused.push_back(code); });
    EXPECT_EQ(result, c.final_result) << c.what;
    EXPECT_EQ(backend.samples_seen, c.samples_seen) << c.what;
    EXPECT_EQ(static_cast<int>(refused.size()), c.refused) << c.what;
    if (c.refused) {
      EXPECT_EQ(refused[0], not_available) << c.what;
      // The swap effect must come back as well, not just the sample count.
      EXPECT_EQ(params, callers) << c.what;
    }
  }
}

TEST(GfxMsaaRetry, WithoutARecordThereIsNothingToRetry) {
  int calls = 0;
  // The type is spelled out because it can't be deduced from nullptr. The negative result would
  // otherwise lead to a retry, and the callback fails the test if it is reached.
  const long result = gfx::call_with_msaa_retry<Params>(
      nullptr, Params{}, [&] { return ++calls, -1L; }, [](long) { FAIL(); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(calls, 1);
}

}  // namespace
