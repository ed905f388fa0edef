#pragma once
// The picture the game runner shows while the game loads, composed for the game window's size.
#include <cstdint>
#include <filesystem>

#include "core/error.hpp"

namespace launch {

// File names inside the loader-image folder (<resource_dir>/assets/img).
inline constexpr const char* kLoadingBackgroundFile = "loading-background.jpg";
inline constexpr const char* kLoadingOverlayFile = "loading-overlay.png";
inline constexpr const char* kLoadingScreenFile = "unity-morvent.png";
inline constexpr const char* kSmallLoadingScreenFile = "unity-morvent-small.png";

// The largest side we compose; a bigger window size is clamped to it before anything is allocated.
inline constexpr std::uint32_t kMaxLoadingScreenSide = 16384;

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

// The composed picture's size for a game window of width x height.
PixelSize loading_screen_size(std::uint32_t width, std::uint32_t height);

// Composes the background and the overlay for a window of width x height and writes
// unity-morvent.png (8-bit RGB). Nothing is written unless every step before the write succeeded.
core::Status render_loading_screen(const std::filesystem::path& img_dir, std::uint32_t width,
                                   std::uint32_t height);

// Copies the shipped fallback over unity-morvent.png; failures are ignored.
void use_small_loading_screen(const std::filesystem::path& img_dir);

// The launch's step: render for that size, or warn and fall back to the shipped picture.
void prepare_loading_screen(const std::filesystem::path& img_dir, PixelSize window);

}  // namespace launch
