/*
 * Builds lists of filter weights and applies them, first along rows and then along columns.
 * filter_taps works out which source samples feed each output coordinate; resample picks a channel
 * count and resample_c combines filtered source rows into one output row at a time for the
 * callback. The taps must have been built for the same source width and height as the plane, since
 * their indices are used without a further check.
 */
#include "resample.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace launch::image {
namespace {

double sinc(double x) {
  // The limit at 0; the division below would give NaN.
  if (x == 0.0) return 1.0;
  const double a = x * std::numbers::pi;
  return std::sin(a) / a;
}

double kernel(Filter f, double x) {
  x = std::abs(x);
  switch (f) {
    case Filter::triangle:
      return x < 1.0 ? 1.0 - x : 0.0;
    case Filter::lanczos3:
      return x < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
  }
  return 0.0;
}

// Must match the cut-offs in kernel: a smaller value would drop samples that still carry weight.
double support(Filter f) { return f == Filter::triangle ? 1.0 : 3.0; }

// One source row filtered along x into out (xs.size() * C floats).
template <int C, class T>
void filter_row(const T* src, std::span<const Taps> xs, float* out) {
  for (const auto& t : xs) {
    float acc[C] = {};
    const T* p = src + static_cast<std::size_t>(t.first) * C;
    for (float w : t.weight) {
      for (int c = 0; c < C; ++c) acc[c] += w * static_cast<float>(p[c]);
      p += C;
    }
    for (int c = 0; c < C; ++c) *out++ = acc[c];
  }
}

template <int C, class T>
void resample_c(const Plane<T>& src, std::span<const Taps> xs, std::span<const Taps> ys,
                const std::function<void(std::uint32_t, std::span<const float>)>& row) {
  const std::size_t row_len = xs.size() * C;
  // Rows filtered along x are kept in a ring as large as the widest vertical filter, so each
  // source row is filtered once however many output rows use it.
  std::size_t ring_size = 1;
  for (const auto& t : ys) ring_size = std::max(ring_size, t.weight.size());
  std::vector<float> ring(ring_size * row_len);
  // -1 marks an empty slot; the wider signed type keeps it distinct from every row index.
  std::vector<std::int64_t> held(ring_size, -1);
  std::vector<float> out(row_len);

  for (std::uint32_t y = 0; y < ys.size(); ++y) {
    const auto& t = ys[y];
    std::fill(out.begin(), out.end(), 0.0f);
    for (std::size_t k = 0; k < t.weight.size(); ++k) {
      const std::uint32_t sy = t.first + static_cast<std::uint32_t>(k);
      // The rows one output row needs are consecutive and no more than ring_size, so they can't
      // evict each other: with 4 slots, rows 5 to 8 use slots 1, 2, 3 and 0.
      const std::size_t slot = sy % ring_size;
      float* line = ring.data() + slot * row_len;
      if (held[slot] != sy) {
        filter_row<C>(src.data + static_cast<std::size_t>(sy) * src.width * C, xs, line);
        held[slot] = sy;
      }
      const float w = t.weight[k];
      for (std::size_t i = 0; i < row_len; ++i) out[i] += w * line[i];
    }
    // out is reused for the next row, so the callback must copy what it wants to keep.
    row(y, out);
  }
}

}  // namespace

std::vector<Taps> filter_taps(std::uint32_t in, std::uint32_t out, std::uint32_t first, std::uint32_t count,
                              Filter filter) {
  if (in == 0 || out == 0) throw std::invalid_argument("resample: empty size");
  const double ratio = static_cast<double>(in) / out;
  // Enlarging keeps the filter at its natural width; shrinking widens it by the ratio. Triangle
  // from 4 to 2 samples: ratio 2, reach 2, and output 0 is centred at 1.0, so samples 0 to 2 get
  // raw weights 0.75, 0.75 and 0.25.
  const double scale = std::max(ratio, 1.0);
  const double reach = support(filter) * scale;
  std::vector<Taps> taps(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const double center = (static_cast<double>(first + i) + 0.5) * ratio;
    auto left = static_cast<std::int64_t>(std::floor(center - reach));
    auto right = static_cast<std::int64_t>(std::ceil(center + reach));
    left = std::clamp<std::int64_t>(left, 0, in - 1);
    // Keeps at least one sample and stays inside the source, which filter_row relies on.
    right = std::clamp<std::int64_t>(right, left + 1, in);
    std::vector<double> w;
    double sum = 0.0;
    for (std::int64_t j = left; j < right; ++j) {
      w.push_back(kernel(filter, (static_cast<double>(j) + 0.5 - center) / scale));
      sum += w.back();
    }
    // Trim zero weights at both ends: they only cost time.
    std::size_t lo = 0, hi = w.size();
    while (lo + 1 < hi && w[lo] == 0.0) ++lo;
    while (hi > lo + 1 && w[hi - 1] == 0.0) --hi;
    auto& t = taps[i];
    t.first = static_cast<std::uint32_t>(left + static_cast<std::int64_t>(lo));
    // Nothing to normalise by, so one sample is taken unchanged.
    if (sum == 0.0) {
      t.weight = {1.0f};
      continue;
    }
    // Dividing by the sum makes up for samples cut off at the borders; without it the edges would
    // change in brightness. The example above becomes 0.43, 0.43 and 0.14.
    for (std::size_t j = lo; j < hi; ++j) t.weight.push_back(static_cast<float>(w[j] / sum));
  }
  return taps;
}

template <class T>
void resample(const Plane<T>& src, std::span<const Taps> xs, std::span<const Taps> ys,
              const std::function<void(std::uint32_t, std::span<const float>)>& row) {
  // Turns the channel count into a template argument, so the inner loops have a fixed length.
  switch (src.channels) {
    case 3:
      return resample_c<3>(src, xs, ys, row);
    case 4:
      return resample_c<4>(src, xs, ys, row);
    default:
      throw std::invalid_argument("resample: 3 or 4 channels");
  }
}

// The template's body is only visible here, so another sample type needs an instantiation here and
// its extern declaration in the header.
template void resample<std::uint8_t>(const Plane<std::uint8_t>&, std::span<const Taps>, std::span<const Taps>,
                                     const std::function<void(std::uint32_t, std::span<const float>)>&);
template void resample<float>(const Plane<float>&, std::span<const Taps>, std::span<const Taps>,
                              const std::function<void(std::uint32_t, std::span<const float>)>&);

}  // namespace launch::image
