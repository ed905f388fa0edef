#include "gfx/number_scan.hpp"

#include <charconv>
#include <limits>
#include <string>

namespace gfx {
namespace {

bool is_blank(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

bool is_digit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Skips leading blanks and reads an optional sign; returns whether the sign was a minus.
bool skip_blanks_and_sign(std::wstring_view text, std::size_t& i) {
  while (i < text.size() && is_blank(text[i])) ++i;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) return text[i++] == L'-';
  return false;
}

}  // namespace

std::int32_t scan_int(std::wstring_view text) {
  std::size_t i = 0;
  const bool negative = skip_blanks_and_sign(text, i);
  // Accumulate the magnitude in 64 bits and stop growing once it is past the 32-bit range.
  constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    if (magnitude <= limit) magnitude = magnitude * 10 + (text[i] - L'0');
  }
  if (negative) return magnitude >= limit ? std::numeric_limits<std::int32_t>::min()
                                          : static_cast<std::int32_t>(-magnitude);
  return magnitude >= limit ? std::numeric_limits<std::int32_t>::max()
                            : static_cast<std::int32_t>(magnitude);
}

double scan_double(std::wstring_view text) {
  std::size_t i = 0;
  const bool negative = skip_blanks_and_sign(text, i);

  // Collect the accepted characters (without the sign) for the conversion, and the decimal
  // magnitude of the first significant digit, to tell an overflow from an underflow.
  std::string number;
  long long magnitude = 0;  // digits before the point after leading zeros, or minus the zeros after it
  bool significant = false;
  bool any_digit = false;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    number += static_cast<char>(text[i]);
    any_digit = true;
    if (text[i] != L'0') significant = true;
    if (significant) ++magnitude;
  }
  if (i < text.size() && text[i] == L'.') {
    std::size_t j = i + 1;
    std::string fraction;
    for (; j < text.size() && is_digit(text[j]); ++j) {
      fraction += static_cast<char>(text[j]);
      if (!significant) {
        if (text[j] != L'0') significant = true;
        else --magnitude;
      }
    }
    if (any_digit || !fraction.empty()) {
      any_digit = true;
      number += '.';
      number += fraction;
      i = j;
    }
  }
  if (!any_digit) return 0.0;

  // An exponent counts only with at least one digit after its optional sign.
  if (i < text.size() && (text[i] == L'e' || text[i] == L'E')) {
    std::size_t j = i + 1;
    const bool exp_negative = j < text.size() && text[j] == L'-';
    if (j < text.size() && (text[j] == L'+' || text[j] == L'-')) ++j;
    if (j < text.size() && is_digit(text[j])) {
      long long exponent = 0;
      number += exp_negative ? "e-" : "e";
      for (; j < text.size() && is_digit(text[j]); ++j) {
        number += static_cast<char>(text[j]);
        if (exponent < 1'000'000) exponent = exponent * 10 + (text[j] - L'0');
      }
      magnitude += exp_negative ? -exponent : exponent;
    }
  }

  double value = 0.0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error == std::errc::result_out_of_range) {
    value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (error != std::errc{}) {
    value = 0.0;
  }
  return negative ? -value : value;
}

}  // namespace gfx
