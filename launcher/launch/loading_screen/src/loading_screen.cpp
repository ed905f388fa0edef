/*
 * Composes the loading picture: the background is scaled to cover the output and darkened row by
 * row, the overlay is blended on top, and the result is encoded and written in one atomic step.
 * Both inputs are decoded first; the overlay is then scaled in full, while the background is
 * resampled one row at a time straight into the encoder. Errors travel up as a Status, and
 * prepare_loading_screen answers one with a warning and the small fallback picture.
 */
#include "launch/loading_screen.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "core/file_write.hpp"
#include "core/log.hpp"
#include "image_codec.hpp"
#include "resample.hpp"

namespace launch {
namespace {

namespace fs = std::filesystem;
using image::Filter;

constinit core::log::Target kGravlinLog{"gravlin"};

// A float converted to u32 the way a saturating cast does: NaN and negatives give 0.
std::uint32_t saturate_u32(float v) {
  // Written as a negated comparison so that NaN, which compares false with everything, also lands
  // here.
  if (!(v > 0.0f)) return 0;
  // The largest u32 has no exact float, so the test is against 2^32; casting a value that large
  // would be undefined.
  if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

std::uint8_t round_u8(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

// Row brightness: brightest at 45 % of the height, darker towards both edges.
float shade_factor(std::uint32_t y, std::uint32_t h) {
  // At h = 600, row 270 gives t = 0.45 and the full 0.8; row 0 gives 0.55 + 0.25 * 0.19 = 0.5975.
  // The result stays within 0.55 to 0.8.
  const float t = static_cast<float>(y) / static_cast<float>(h);
  return 0.55f + 0.25f * std::clamp(1.0f - 1.8f * std::abs(t - 0.45f), 0.0f, 1.0f);
}

// The overlay scaled to its place, premultiplied, only the rows that fall inside the picture.
struct PlacedOverlay {
  std::uint32_t x = 0, y = 0, width = 0, rows = 0;
  std::vector<float> rgba;  // rows * width * 4, colour premultiplied by alpha (0..255)
};

PlacedOverlay place_overlay(const image::Raster& ov, std::uint32_t W, std::uint32_t H) {
  PlacedOverlay p;
  // 42 % of the width, kept within 240 to 1100: W = 1280 gives 537, while W = 320 would give 134
  // and is raised to 240.
  const std::uint32_t ow_target = std::clamp<std::uint32_t>(saturate_u32(std::trunc(static_cast<float>(W) * 0.42f)), 240, 1100);
  // 64-bit product: a tall overlay can't wrap around to a wrong height.
  const std::uint64_t oh_full = static_cast<std::uint64_t>(ov.height) * ow_target / ov.width;
  const auto oh_target = static_cast<std::uint32_t>(std::min<std::uint64_t>(oh_full, std::numeric_limits<std::uint32_t>::max()));
  p.width = ow_target;
  // Can't wrap: loading_screen_size makes W at least 320, so the target is narrower than W.
  p.x = (W - ow_target) / 2;
  // Centres the overlay on 45 % of the height: H = 600 and 214 rows give 270 - 107 = 163. Signed,
  // because a tall overlay puts the top above the picture; it then starts at row 0 and loses rows
  // at the bottom.
  const auto top = static_cast<std::int64_t>(std::trunc(static_cast<float>(H) * 0.45f)) - oh_target / 2;
  p.y = top > 0 ? static_cast<std::uint32_t>(top) : 0;
  // A height of 0 means there is nothing to draw.
  if (oh_target == 0 || p.y >= H) return p;
  p.rows = std::min(oh_target, H - p.y);

  // Filtering straight alpha would let the colour of fully clear pixels bleed into the edges, so
  // colour is weighted by alpha first: 250 at alpha 128 becomes about 125.5.
  std::vector<float> premultiplied(ov.pixels.size());
  for (std::size_t i = 0; i < ov.pixels.size(); i += 4) {
    const float a = ov.pixels[i + 3];
    for (int c = 0; c < 3; ++c) premultiplied[i + c] = static_cast<float>(ov.pixels[i + c]) * a / 255.0f;
    premultiplied[i + 3] = a;
  }
  const auto xs = image::filter_taps(ov.width, ow_target, 0, ow_target, Filter::lanczos3);
  const auto ys = image::filter_taps(ov.height, oh_target, 0, p.rows, Filter::lanczos3);
  p.rgba.resize(static_cast<std::size_t>(p.rows) * p.width * 4);
  image::Plane<float> plane{premultiplied.data(), ov.width, ov.height, 4};
  image::resample<float>(plane, xs, ys, [&](std::uint32_t y, std::span<const float> row) {
    float* out = p.rgba.data() + static_cast<std::size_t>(y) * p.width * 4;
    for (std::size_t i = 0; i < row.size(); i += 4) {
      // Lanczos rings: keep alpha in range and colour within its alpha.
      const float a = std::clamp(row[i + 3], 0.0f, 255.0f);
      for (int c = 0; c < 3; ++c) out[i + c] = std::clamp(row[i + c], 0.0f, a);
      out[i + 3] = a;
    }
  });
  return p;
}

core::Status render(const fs::path& dir, std::uint32_t width, std::uint32_t height) {
  const auto [W, H] = loading_screen_size(width, height);

  auto bg = image::read_jpeg_rgb(dir / kLoadingBackgroundFile);
  if (!bg) return std::unexpected(bg.error());
  auto ov = image::read_png_rgba(dir / kLoadingOverlayFile);
  if (!ov) return std::unexpected(ov.error());

  // Cover: scale until both sides reach the picture, then cut the centred window.
  const float s = std::max(static_cast<float>(W) / static_cast<float>(bg->width),
                           static_cast<float>(H) / static_cast<float>(bg->height));
  // A 400x100 background for 1280x600 has s = max(3.2, 6) = 6, so it becomes 2400x600 and 560
  // columns go on the left. The max with W and H keeps a float that rounds short from making the
  // subtractions below wrap.
  const std::uint32_t Sw = std::max(saturate_u32(std::ceil(static_cast<float>(bg->width) * s)), W);
  const std::uint32_t Sh = std::max(saturate_u32(std::ceil(static_cast<float>(bg->height) * s)), H);
  const std::uint32_t left = (Sw - W) / 2;
  const std::uint32_t top = (Sh - H) / 2;
  const auto xs = image::filter_taps(bg->width, Sw, left, W, Filter::triangle);
  const auto ys = image::filter_taps(bg->height, Sh, top, H, Filter::triangle);

  const PlacedOverlay overlay = place_overlay(*ov, W, H);
  // Only the scaled copy is needed from here on, so the decoded overlay is released before the
  // rows are produced.
  ov->pixels = {};

  image::PngRgbEncoder png(W, H);
  std::vector<std::uint8_t> line(static_cast<std::size_t>(W) * 3);
  image::Plane<std::uint8_t> plane{bg->pixels.data(), bg->width, bg->height, 3};
  image::resample<std::uint8_t>(plane, xs, ys, [&](std::uint32_t y, std::span<const float> row) {
    const float f = shade_factor(y, H);
    for (std::size_t i = 0; i < row.size(); ++i) {
      // Rounded to 8 bits first, then shaded and truncated: 200 at 0.5975 is 119.5 and is stored
      // as 119. The tests expect this exact order.
      const float shaded = static_cast<float>(round_u8(row[i])) * f;
      line[i] = static_cast<std::uint8_t>(std::clamp(shaded, 0.0f, 255.0f));
    }
    // The first test guards the unsigned subtraction in the second. With rows at 0 nothing is
    // drawn.
    if (y >= overlay.y && y - overlay.y < overlay.rows) {
      const float* o = overlay.rgba.data() + static_cast<std::size_t>(y - overlay.y) * overlay.width * 4;
      std::uint8_t* d = line.data() + static_cast<std::size_t>(overlay.x) * 3;
      for (std::uint32_t x = 0; x < overlay.width; ++x, o += 4, d += 3) {
        // The overlay's colour already carries its alpha, so only the background is scaled: 125.5
        // over 119 at alpha 128 gives 125.5 + 119 * 0.498, stored as 185.
        const float keep = 1.0f - o[3] / 255.0f;
        for (int c = 0; c < 3; ++c) d[c] = round_u8(o[c] + static_cast<float>(d[c]) * keep);
      }
    }
    // Rows arrive from top to bottom, the order the encoder needs. A failed row isn't noticed
    // here; finish() reports it.
    png.write_row(line.data());
  });
  auto bytes = png.finish();
  if (!bytes) return core::fail("Failed to encode {}: {}", kLoadingScreenFile, bytes.error().message);
  // Through a temporary file: a game started earlier may still be reading the old picture.
  if (auto written = core::write_file_atomic(dir / kLoadingScreenFile, *bytes); !written)
    return core::fail("Failed to write {}: {}", kLoadingScreenFile, written.error().message);
  return {};
}

}  // namespace

PixelSize loading_screen_size(std::uint32_t width, std::uint32_t height) {
  width = std::min(width, kMaxLoadingScreenSide);
  height = std::min(height, kMaxLoadingScreenSide);
  // The height is compared before subtracting, so a window lower than 120 gives 0 and then the
  // minimum of 200 instead of wrapping: 1280x720 becomes 1280x600, 200x100 becomes 320x200.
  return {std::max<std::uint32_t>(width, 320), std::max<std::uint32_t>(height >= 120 ? height - 120 : 0, 200)};
}

core::Status render_loading_screen(const fs::path& img_dir, std::uint32_t width, std::uint32_t height) {
  try {
    return render(img_dir, width, height);
  } catch (const std::bad_alloc&) {
    // The decoders clean up and rethrow, so their allocation failures end here too. The message
    // shows the requested size, not the clamped one.
    return core::fail("Not enough memory to compose the loading screen at {}x{}", width, height);
  }
}

void use_small_loading_screen(const fs::path& img_dir) {
  auto bytes = core::read_file(img_dir / kSmallLoadingScreenFile);
  // Without a readable fallback the picture already in place stays.
  if (!bytes) return;
  (void)core::write_file_atomic(img_dir / kLoadingScreenFile, *bytes);
}

void prepare_loading_screen(const fs::path& img_dir, PixelSize window) {
  if (auto rendered = render_loading_screen(img_dir, window.width, window.height); !rendered) {
    kGravlinLog->warn("Could not render the loading screen: {}", rendered.error().message);
    use_small_loading_screen(img_dir);
  }
}

}  // namespace launch
