// Composes the loading screen once: bench_loading_screen IMG_DIR WIDTH HEIGHT
#include <cstdio>
#include <cstdlib>

#include "launch/loading_screen.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s IMG_DIR WIDTH HEIGHT\n", argv[0]);
    return 2;
  }
  // Parsing stops at the first character that isn't a digit, and text without a leading number
  // gives 0.
  const auto w = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const auto h = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  // A failed render exits with 1, distinct from 2 for wrong usage.
  if (auto r = launch::render_loading_screen(argv[1], w, h); !r) {
    std::fprintf(stderr, "%s\n", r.error().message.c_str());
    return 1;
  }
  return 0;
}
