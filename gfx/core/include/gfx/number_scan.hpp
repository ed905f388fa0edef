#pragma once

#include <cstdint>
#include <string_view>

namespace gfx {

// Decimal readers for the layer's settings. Written by hand rather than with wcstol/wcstod: those
// also accept "nan", "inf" and hexadecimal forms, which must read as "no number" here.

// Leading blanks, an optional sign and decimal digits; reading stops at the first other character.
// No digits reads 0; values beyond the 32-bit range saturate.
std::int32_t scan_int(std::wstring_view text);

// Leading blanks, an optional sign, digits with an optional decimal point and an optional exponent;
// reading stops at the first other character. No number reads 0; a magnitude beyond double's range
// reads as an infinity of its sign, one below it as zero.
double scan_double(std::wstring_view text);

}  // namespace gfx
