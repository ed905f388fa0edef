#pragma once
// Decoding and encoding of the loading screen's pictures (libjpeg-turbo, libpng).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace launch::image {

struct Raster {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;  // 3: RGB, 4: RGBA (straight alpha)
  std::vector<std::uint8_t> pixels;
};

core::Result<Raster> read_jpeg_rgb(const std::filesystem::path& file);
core::Result<Raster> read_png_rgba(const std::filesystem::path& file);

// Encodes an 8-bit RGB PNG row by row into memory, so a large picture never exists twice.
class PngRgbEncoder {
 public:
  PngRgbEncoder(std::uint32_t width, std::uint32_t height);
  ~PngRgbEncoder();
  PngRgbEncoder(const PngRgbEncoder&) = delete;
  PngRgbEncoder& operator=(const PngRgbEncoder&) = delete;

  void write_row(const std::uint8_t* rgb);  // width * 3 bytes
  core::Result<std::string> finish();       // the file's bytes, or what failed

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace launch::image
