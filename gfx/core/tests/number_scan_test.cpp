/*
 * Checks the integer and decimal scanners against tables of wide strings and the values they must
 * give. Both skip leading blanks, read as far as the text still forms a number, and give 0 when no
 * digit was read. Values out of range end at the limits of the type: the 32-bit bounds for
 * integers, infinity or zero for doubles.
 */
#include "gfx/number_scan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

TEST(GfxScanInt, ReadsLikeTheDecimalPrefixAndSaturates) {
  // One past a limit is enough to saturate: 2147483648 gives max, while -2147483648 is still exact
  // and -2147483649 is the first to be held at min.
  constexpr auto max = std::numeric_limits<std::int32_t>::max();
  constexpr auto min = std::numeric_limits<std::int32_t>::min();
  struct Case {
    const wchar_t* text;
    std::int32_t value;
  } cases[] = {
      {L"8", 8},
      {L"  -12x", -12},
      {L"\t\n\v\f\r+7", 7},
      {L"", 0},
      {L"abc", 0},
      {L"-", 0},
      {L"- 5", 0},          // a blank after the sign ends the number
      {L"0x10", 0},         // no hexadecimal form
      {L"1e3", 1},          // no exponent for integers
      {L"2147483647", max},
      {L"2147483648", max},
      {L"-2147483648", min},
      {L"-2147483649", min},
      {L"99999999999999999999999999", max},
      {L"-99999999999999999999999999", min},
      {L"000000000000000000000042", 42},
      {L"\u0663", 0},       // digits of other scripts are not decimal digits here
      {L"\uff15", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(gfx::scan_int(c.text), c.value) << c.text;
}

TEST(GfxScanDouble, ReadsDecimalNumbersOnly) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const wchar_t* text;
    double value;
  } cases[] = {
      {L"-0.3", -0.3},
      {L"0.5", 0.5},
      {L"-7", -7.0},
      {L"  -1.5abc", -1.5},
      {L".5", 0.5},
      {L"5.", 5.0},
      {L"-.5e1", -5.0},
      {L"2e-1", 0.2},
      {L"2E+1", 20.0},
      {L"1e", 1.0},         // an exponent needs a digit
      {L"1e+", 1.0},
      {L"1e-x", 1.0},
      {L"1,5", 1.0},
      {L".", 0.0},
      {L"", 0.0},
      {L"nan", 0.0},
      {L"NaN(1)", 0.0},
      {L"inf", 0.0},
      {L"-infinity", 0.0},
      {L"0x1p3", 0.0},      // no hexadecimal form: "0" and then a stop
      {L"1e400", inf},
      {L"-1e400", -inf},
      {L"1e-400", 0.0},
      {L"0.0000000001e400", inf},
      {L"100000e-310", 1e-305},
      {L"0e99999999999999999999", 0.0},
      {L"-1e99999999999999999999", -inf},
  };
  for (const auto& c : cases) {
    const double got = gfx::scan_double(c.text);
    EXPECT_FALSE(std::isnan(got));
    // This comparison allows four units in the last place and takes -0.0 as equal to 0.0, so the
    // sign of a zero result, as for "-infinity", is not checked.
    EXPECT_DOUBLE_EQ(got, c.value) << c.text;
  }
}

// Digits far beyond a double's precision still count towards the scale: a 1 after 250 zeros is
// 1e-251, which e250 brings to 0.1; a 2 with 255 zeros is 2e255, which e-255 brings to 2.
TEST(GfxScanDouble, LongDigitRunsKeepTheirValue) {
  std::wstring text = L"-0." + std::wstring(250, L'0') + L"1e250";
  EXPECT_DOUBLE_EQ(gfx::scan_double(text), -0.1);
  EXPECT_DOUBLE_EQ(gfx::scan_double(L"2" + std::wstring(255, L'0') + L"e-255"), 2.0);
}

}  // namespace
