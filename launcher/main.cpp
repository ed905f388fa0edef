#include <cstdio>
#include <cstdlib>

#include "core/open_files.hpp"
#include "qxbuildtool/limits.hpp"
#include "shell/run.hpp"

namespace {

// The game-build library's two process-wide limits are set here, before any other thread exists:
// 32 concurrent file checks, then 10 concurrent downloads. Either failing is fatal.
void set_build_library_limits() {
  for (auto result : {qxbuildtool::set_validation_limit(32), qxbuildtool::set_download_limit(10)}) {
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().message.c_str());
      std::exit(1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Asset proxies, downloads and file checks all hold descriptors; the common default of 1,024
  // would be reached before the proxy's own connection limit.
  core::raise_open_files_limit();
  set_build_library_limits();
  return shell::run(argc, argv);
}
