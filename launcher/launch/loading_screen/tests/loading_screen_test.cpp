/*
 * Tests the composed loading picture from end to end: each fixture test writes input pictures into
 * its own directory, renders, and reads the PNG back through libpng. The inputs are mostly flat
 * colours, so nearly every expected pixel can be computed exactly from the shade formula and the
 * overlay's rectangle. Other tests cover the size rule, the crop, failing inputs with the
 * fallback, extreme sizes and the shipped pictures.
 */
#include "launch/loading_screen.hpp"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>

#include "core/file_write.hpp"
#include "image_codec.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/test_dir.hpp"

namespace {

namespace fs = std::filesystem;
using launch::PixelSize;

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

// GoogleTest uses this to print a colour in a failed assertion, instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const Rgb& c) { return os << "(" << c.r << "," << c.g << "," << c.b << ")"; }

// Fixture pictures, written with the codecs' own APIs rather than ours.
void write_jpeg(const fs::path& file, std::uint32_t w, std::uint32_t h, const std::function<Rgb(std::uint32_t, std::uint32_t)>& px) {
  std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto c = px(x, y);
      auto* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = static_cast<unsigned char>(c.r), p[1] = static_cast<unsigned char>(c.g), p[2] = static_cast<unsigned char>(c.b);
    }
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  // The default error handler ends the process, which is acceptable for a fixture that encodes
  // valid input.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  // With a null buffer libjpeg allocates one itself and leaves it to the caller, hence the free
  // below.
  jpeg_mem_dest(&cinfo, &mem, &size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Derives its defaults from in_color_space, so that must be set before. It also resets quality
  // and sampling, so those must be set after.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  // Full-resolution colour, so a sharp edge on a block boundary stays sharp.
  for (int i = 0; i < cinfo.num_components; ++i) cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = 1;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < h) {
    JSAMPROW row = &rgb[static_cast<std::size_t>(cinfo.next_scanline) * w * 3];
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // mem and size are final only once jpeg_finish_compress has run.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(mem), static_cast<std::streamsize>(size));
  free(mem);
  jpeg_destroy_compress(&cinfo);
}

void write_png_rgba(const fs::path& file, std::uint32_t w, std::uint32_t h, std::array<int, 4> rgba) {
  std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * 4);
  // Every pixel gets the same colour; i % 4 picks the channel.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(rgba[i % 4]);
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = PNG_FORMAT_RGBA;
  ASSERT_TRUE(png_image_write_to_file(&img, file.c_str(), 0, px.data(), 0, nullptr)) << img.message;
}

struct Picture {
  std::uint32_t width = 0, height = 0;
  png_uint_32 format = 0;
  std::vector<unsigned char> rgb;
  // No bounds check: x and y must lie inside the picture.
  Rgb at(std::uint32_t x, std::uint32_t y) const {
    const auto* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

// Reads the written picture back with libpng, noting its stored format.
Picture read_output(const fs::path& file) {
  Picture pic;
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that returns
  // a value.
  EXPECT_TRUE(png_image_begin_read_from_file(&img, file.c_str())) << img.message;
  pic.width = img.width;
  pic.height = img.height;
  // Must be saved before the next line overwrites it with the format we want the pixels in;
  // otherwise a stored alpha channel would go unnoticed.
  pic.format = img.format;
  img.format = PNG_FORMAT_RGB;
  pic.rgb.resize(PNG_IMAGE_SIZE(img));
  EXPECT_TRUE(png_image_finish_read(&img, nullptr, pic.rgb.data(), 0, nullptr)) << img.message;
  return pic;
}

// Repeats the renderer's formula on purpose, since shade_factor isn't reachable from here. A
// change to one needs the same change to the other.
float shade(std::uint32_t y, std::uint32_t h) {
  const float t = static_cast<float>(y) / static_cast<float>(h);
  return 0.55f + 0.25f * std::clamp(1.0f - 1.8f * std::abs(t - 0.45f), 0.0f, 1.0f);
}

// Truncates like the renderer does; rounding here would be off by one wherever the fraction is a
// half or more.
int shaded(int c, std::uint32_t y, std::uint32_t h) { return static_cast<int>(static_cast<float>(c) * shade(y, h)); }

struct Box {
  // Starts inside out, so the first match sets all four sides. With no match x1 and y1 stay 0.
  std::uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;  // [x0, x1) x [y0, y1)
};

// Gives only the bounding box of the colour; a hole inside it doesn't show, so callers that care
// must check the pixels too.
Box find_colour(const Picture& pic, Rgb c) {
  Box b;
  for (std::uint32_t y = 0; y < pic.height; ++y)
    for (std::uint32_t x = 0; x < pic.width; ++x)
      if (pic.at(x, y) == c) {
        b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x + 1), b.y1 = std::max(b.y1, y + 1);
      }
  return b;
}

class LoadingScreen : public ::testing::Test {
 protected:
  TestDir dir;
  // Initialised from dir, so it must be declared after it.
  const fs::path out = dir.path() / "unity-morvent.png";
  Rgb bg_colour{};
  static constexpr Rgb kOverlay{10, 200, 90};

  // A uniform background; its exact colour is learned by decoding it back.
  void uniform_background(std::uint32_t w, std::uint32_t h) {
    // JPEG is lossy, so the decoded colour may differ from the one written here by a few levels.
    write_jpeg(dir.path() / "loading-background.jpg", w, h, [](auto, auto) { return Rgb{200, 120, 40}; });
    auto decoded = launch::image::read_jpeg_rgb(dir.path() / "loading-background.jpg");
    ASSERT_TRUE(decoded) << decoded.error().message;
    const auto& p = decoded->pixels;
    bg_colour = {p[0], p[1], p[2]};
    // The other tests predict every background pixel from this one colour, so a picture that
    // didn't decode uniformly would make them meaningless.
    for (std::size_t i = 0; i < p.size(); i += 3) ASSERT_EQ((Rgb{p[i], p[i + 1], p[i + 2]}), bg_colour);
  }
  void opaque_overlay(std::uint32_t w = 100, std::uint32_t h = 40) {
    write_png_rgba(dir.path() / "loading-overlay.png", w, h, {kOverlay.r, kOverlay.g, kOverlay.b, 255});
  }
  Picture render(std::uint32_t w, std::uint32_t h) {
    auto r = launch::render_loading_screen(dir.path(), w, h);
    EXPECT_TRUE(r) << r.error().message;
    return read_output(out);
  }
};

// The cases sit on the limits: 320x320 lands exactly on both minimums and 321x321 is the first
// above them; 119 is one less than the height taken off. Huge sizes are clamped first and reduced
// afterwards, so 16384 - 120 = 16264.
TEST(LoadingScreenSize, OutputSizeRule) {
  struct Case {
    std::uint32_t w, h;
    PixelSize want;
  } cases[] = {
      {1280, 720, {1280, 600}}, {200, 100, {320, 200}},   {320, 320, {320, 200}},   {321, 321, {321, 201}},
      {0, 0, {320, 200}},       {1920, 119, {1920, 200}}, {100000, 100000, {16384, 16264}},
      {UINT32_MAX, UINT32_MAX, {16384, 16264}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(launch::loading_screen_size(c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST_F(LoadingScreen, OverlayPlacementAndExactColours) {
  uniform_background(64, 36);
  opaque_overlay(100, 40);
  // For 200x100 the picture is 320x200: 42 % would be 134, so the width is raised to 240, the
  // height is 96 and the top 90 - 48 = 42. 2619 and 2620 lie on either side of the upper limit:
  // 1099.98 is cut to 1099, while 1100.4 gives 1100.
  struct Case {
    std::uint32_t w, h;
    std::uint32_t pic_w, pic_h;
    Box overlay;  // where the overlay's colour is found
  } cases[] = {
      // 537 = trunc(1280 * 0.42); height 40 * 537 / 100 = 214; top 270 - 107.
      {1280, 720, 1280, 600, {371, 163, 371 + 537, 163 + 214}},
      {200, 100, 320, 200, {40, 42, 40 + 240, 42 + 96}},
      {2619, 720, 2619, 600, {760, 51, 760 + 1099, 51 + 439}},
      {2620, 720, 2620, 600, {760, 50, 760 + 1100, 50 + 440}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const auto pic = render(c.w, c.h);
    ASSERT_EQ(pic.width, c.pic_w);
    ASSERT_EQ(pic.height, c.pic_h);
    EXPECT_EQ(pic.format, static_cast<png_uint_32>(PNG_FORMAT_RGB));  // 8-bit colour, no alpha
    // A flat opaque overlay keeps its exact colour through the resampling, because the weights sum
    // to 1, so searching for that colour finds its rectangle.
    const Box b = find_colour(pic, kOverlay);
    EXPECT_EQ(b.x0, c.overlay.x0);
    EXPECT_EQ(b.y0, c.overlay.y0);
    EXPECT_EQ(b.x1, c.overlay.x1);
    EXPECT_EQ(b.y1, c.overlay.y1);
    for (std::uint32_t y = 0; y < pic.height; ++y) {
      const Rgb want{shaded(bg_colour.r, y, pic.height), shaded(bg_colour.g, y, pic.height),
                     shaded(bg_colour.b, y, pic.height)};
      for (std::uint32_t x = 0; x < pic.width; ++x) {
        // The box was just compared with the expected one, so this loop proves that it is
        // completely filled and that the overlay leaves everything outside it untouched.
        const bool inside = x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1;
        if (inside) {
          ASSERT_EQ(pic.at(x, y), kOverlay) << x << "," << y;
        } else {
          ASSERT_EQ(pic.at(x, y), want) << x << "," << y;
        }
      }
    }
  }
}

// Checks this file's own copy of the formula against fixed numbers, because the other tests'
// expectations rest on it.
TEST_F(LoadingScreen, ShadeRowsAtTheEdgesAndTheBrightBand) {
  // The brightest band is at 45 % of the height; the edges are darker, the top more than the bottom.
  EXPECT_NEAR(shade(0, 600), 0.5975f, 1e-6);
  EXPECT_NEAR(shade(270, 600), 0.8f, 1e-6);
  // t = 0.9983 is 0.5483 away from the bright band, which leaves 1 - 0.987 = 0.013 and so 0.55 +
  // 0.0033.
  EXPECT_NEAR(shade(599, 600), 0.5533f, 1e-4);
}

TEST_F(LoadingScreen, HalfTransparentOverlayBlendsOverTheShade) {
  uniform_background(64, 36);
  write_png_rgba(dir.path() / "loading-overlay.png", 100, 40, {250, 20, 20, 128});
  const auto pic = render(1280, 720);
  const float a = 128.0f / 255.0f;
  // The overlay covers columns 371 to 907 and rows 163 to 376, so its own edges have no influence
  // here.
  const std::uint32_t y = 270, x = 640;  // the overlay's middle
  const Rgb got = pic.at(x, y);
  // Plain blending with straight alpha: red gets 250 * 0.502 = 125.5 from the overlay plus 0.498
  // of the shaded background.
  const int want[3] = {static_cast<int>(std::lround(250 * a + shaded(bg_colour.r, y, 600) * (1 - a))),
                       static_cast<int>(std::lround(20 * a + shaded(bg_colour.g, y, 600) * (1 - a))),
                       static_cast<int>(std::lround(20 * a + shaded(bg_colour.b, y, 600) * (1 - a)))};
  // One level of tolerance, since the renderer premultiplies and filters in float before it
  // rounds.
  EXPECT_NEAR(got.r, want[0], 1);
  EXPECT_NEAR(got.g, want[1], 1);
  EXPECT_NEAR(got.b, want[2], 1);
  // Outside the overlay the shade alone.
  EXPECT_EQ(pic.at(10, y), (Rgb{shaded(bg_colour.r, y, 600), shaded(bg_colour.g, y, 600), shaded(bg_colour.b, y, 600)}));
}

// A background of two colours split at its middle, along x (wide) or y (tall).
enum class Split { wide, tall };

// Each half of the background has its own colour, so the position of the seam shows how much was
// cut off on either side. The size one pixel larger makes the surplus odd and shows which side
// loses the extra pixel.
TEST_F(LoadingScreen, CoverCropLosesEqualStripsTheOddPixelRightOrBottom) {
  opaque_overlay(100, 40);
  const Rgb first{230, 20, 20}, second{20, 20, 230};
  struct Case {
    Split split;
    std::uint32_t w, h;
    std::uint32_t seam;  // first column (wide) or row (tall) of the second colour's side
  } cases[] = {
      // 400x100 -> 2400x600; 1120 columns go, 560 each side; the seam at 1200 - 560.
      {Split::wide, 1280, 720, 640},
      // 1281 wide: 1119 columns go, 559 left and 560 right.
      {Split::wide, 1281, 720, 641},
      // 100x400 -> 1280x5120; 4520 rows go, 2260 each side; the seam at 2560 - 2260.
      {Split::tall, 1280, 720, 300},
      // 601 high: 4519 rows go, 2259 top and 2260 bottom.
      {Split::tall, 1280, 721, 301},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    if (c.split == Split::wide)
      write_jpeg(dir.path() / "loading-background.jpg", 400, 100, [&](auto x, auto) { return x < 200 ? first : second; });
    else
      write_jpeg(dir.path() / "loading-background.jpg", 100, 400, [&](auto, auto y) { return y < 200 ? first : second; });
    const auto pic = render(c.w, c.h);
    // Read along a line the overlay doesn't cover.
    auto at = [&](std::uint32_t i) { return c.split == Split::wide ? pic.at(i, 5) : pic.at(5, i); };
    // Enlarging blends the two colours across the seam, so right next to it only the stronger
    // colour can be tested.
    const Rgb before = at(c.seam - 1), after = at(c.seam);
    EXPECT_GT(before.r, before.b) << "just before the seam";
    EXPECT_GT(after.b, after.r) << "at the seam";
    // Away from the seam each side is its own colour (JPEG keeps it within a few levels).
    for (std::uint32_t d : {12u, 40u}) {
      // The - 1 makes both samples equally far from the seam, which lies between columns or rows
      // seam - 1 and seam.
      const Rgb a = at(c.seam - d), b = at(c.seam + d - 1);
      EXPECT_GT(a.r, 100);
      EXPECT_LT(a.b, 40);
      EXPECT_GT(b.b, 100);
      EXPECT_LT(b.r, 40);
    }
  }
}

TEST_F(LoadingScreen, FailuresWriteNothingAndTheCallerFallsBack) {
  uniform_background(64, 36);
  const std::string old_picture = "the previous picture";
  // Plain text is enough here: the old picture is only compared, and the fallback is copied byte
  // for byte without being decoded.
  ASSERT_TRUE(core::write_file_atomic(out, old_picture));
  ASSERT_TRUE(core::write_file_atomic(dir.path() / "unity-morvent-small.png", "the small picture"));

  // No overlay: the render fails and leaves the old file; the launch's step puts the small one in.
  auto r = launch::render_loading_screen(dir.path(), 1280, 720);
  // The background is valid, so the missing overlay is the only possible cause.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Failed to read loading-overlay.png: No such file or directory (os error 2)");
  EXPECT_EQ(*core::read_file(out), old_picture);
  {
    test_support::LogCapture log("gravlin");
    launch::prepare_loading_screen(dir.path(), {1280, 720});
    EXPECT_EQ(log.count(spdlog::level::warn,
                        "Could not render the loading screen: Failed to read loading-overlay.png: No such file or "
                        "directory (os error 2)"),
              1u);
  }
  EXPECT_EQ(*core::read_file(out), "the small picture");

  // Undecodable pictures name the file.
  ASSERT_TRUE(core::write_file_atomic(out, old_picture));
  // The overlay is now valid, so the next failure can only come from the background.
  opaque_overlay();
  ASSERT_TRUE(core::write_file_atomic(dir.path() / "loading-background.jpg", "not a jpeg at all"));
  r = launch::render_loading_screen(dir.path(), 1280, 720);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("Failed to decode loading-background.jpg: ")) << r.error().message;
  // Restores a good background; it is read first and would otherwise hide the overlay's error.
  uniform_background(64, 36);
  ASSERT_TRUE(core::write_file_atomic(dir.path() / "loading-overlay.png", "\x89PNG\r\n\x1a\n cut short"));
  r = launch::render_loading_screen(dir.path(), 1280, 720);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("Failed to decode loading-overlay.png: ")) << r.error().message;
  // Neither of the two failed decodes touched the old picture put back above.
  EXPECT_EQ(*core::read_file(out), old_picture);

  // No fallback either: nothing more happens and the launch goes on.
  fs::remove(dir.path() / "unity-morvent-small.png");
  // The overlay is still broken, so this takes the fallback path with no fallback file to copy.
  launch::prepare_loading_screen(dir.path(), {1280, 720});
  EXPECT_EQ(*core::read_file(out), old_picture);
}

TEST_F(LoadingScreen, OverlayTooFlatToHaveRowsIsSkipped) {
  uniform_background(64, 36);
  write_png_rgba(dir.path() / "loading-overlay.png", 4000, 1, {kOverlay.r, kOverlay.g, kOverlay.b, 255});
  const auto pic = render(1280, 720);  // 1 * 537 / 4000 = 0 rows
  // x1 stays 0 only if no pixel has the overlay's colour.
  EXPECT_EQ(find_colour(pic, kOverlay).x1, 0u);
  EXPECT_EQ(pic.at(640, 270), (Rgb{shaded(bg_colour.r, 270, 600), shaded(bg_colour.g, 270, 600), shaded(bg_colour.b, 270, 600)}));
}

TEST_F(LoadingScreen, AHugeWindowIsClampedAndStillRendered) {
  // A tiny source keeps the decoding cheap, while the height alone needs a scale of about 1807.
  // Only the rows and columns that are kept get computed.
  uniform_background(16, 9);
  opaque_overlay(100, 40);
  const auto pic = render(100000, 100000);
  EXPECT_EQ(pic.width, 16384u);
  EXPECT_EQ(pic.height, 16264u);
  EXPECT_EQ(pic.at(0, 0), (Rgb{shaded(bg_colour.r, 0, 16264), shaded(bg_colour.g, 0, 16264), shaded(bg_colour.b, 0, 16264)}));
  // The overlay is capped at 1100x440 and starts at column (16384 - 1100) / 2 = 7642 and row 7318
  // - 220 = 7098, so this point lies near its middle.
  EXPECT_EQ(pic.at(8192, 7318), kOverlay);
}

TEST_F(LoadingScreen, TheShippedPicturesCompose) {
  // Copied first, because the renderer writes its output into the same folder it reads from.
  for (const char* name : {"loading-background.jpg", "loading-overlay.png", "unity-morvent-small.png"})
    fs::copy_file(fs::path(LOADING_SCREEN_SHIPPED_DIR) / name, dir.path() / name);
  // The overlay has real transparency: some pixels fully clear, some fully opaque.
  auto ov = launch::image::read_png_rgba(dir.path() / "loading-overlay.png");
  ASSERT_TRUE(ov);
  bool clear = false, opaque = false;
  // Starts at 3 and steps by 4, so it visits only the alpha bytes.
  for (std::size_t i = 3; i < ov->pixels.size(); i += 4) clear |= ov->pixels[i] == 0, opaque |= ov->pixels[i] == 255;
  EXPECT_TRUE(clear && opaque);
  const auto pic = render(1920, 1080);
  EXPECT_EQ(pic.width, 1920u);
  EXPECT_EQ(pic.height, 960u);
  // The launch copies the fallback without decoding it, so this is where a shipped file that
  // libpng can't read would show up.
  const auto small = read_output(dir.path() / "unity-morvent-small.png");
  EXPECT_GT(small.width, 0u);
}

}  // namespace
