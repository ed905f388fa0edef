#pragma once
// A separable resampler: per output coordinate a list of normalised filter taps, applied along
// rows, then along columns. Only a window of the scaled picture is computed, and rows are
// produced one at a time, so a crop of a huge scale costs only what it keeps.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace launch::image {

enum class Filter { triangle, lanczos3 };

struct Taps {
  std::uint32_t first = 0;   // index of the first source sample
  std::vector<float> weight;  // sums to 1
};

// Taps for the output coordinates [first, first + count) of a resize from `in` to `out` samples.
// When shrinking, the filter's support widens with the ratio so every source sample counts.
std::vector<Taps> filter_taps(std::uint32_t in, std::uint32_t out, std::uint32_t first, std::uint32_t count,
                              Filter filter);

// A source raster of `channels` interleaved samples per pixel.
template <class T>
struct Plane {
  const T* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 3;
};

// Resamples src with the given taps; row(y, samples) receives each output row (y counted from the
// window's top) as width * channels floats, unrounded.
template <class T>
void resample(const Plane<T>& src, std::span<const Taps> xs, std::span<const Taps> ys,
              const std::function<void(std::uint32_t, std::span<const float>)>& row);

extern template void resample<std::uint8_t>(const Plane<std::uint8_t>&, std::span<const Taps>, std::span<const Taps>,
                                            const std::function<void(std::uint32_t, std::span<const float>)>&);
extern template void resample<float>(const Plane<float>&, std::span<const Taps>, std::span<const Taps>,
                                     const std::function<void(std::uint32_t, std::span<const float>)>&);

}  // namespace launch::image
