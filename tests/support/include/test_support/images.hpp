#pragma once
// Small generated images for the fake servers: a PNG of one colour with a darker border (or none:
// a background that fills its box shows no frame), and an icon file holding such a PNG.
#include <cstdint>
#include <string>

namespace test_support {

std::string make_png(unsigned width, unsigned height, std::uint32_t rgb, bool framed = true);
std::string make_ico(unsigned size, std::uint32_t rgb);  // size at most 256

}  // namespace test_support
