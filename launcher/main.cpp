#include "shell/run.hpp"

namespace {

// The game-build library's two process-wide limits are set here, before any other thread exists:
// 32 concurrent file checks, then 10 concurrent downloads; a failure of either is fatal. The
// library is not in the tree yet; its issue puts the two calls in this function.
void set_build_library_limits() {}

}  // namespace

int main(int argc, char** argv) {
  set_build_library_limits();
  return shell::run(argc, argv);
}
