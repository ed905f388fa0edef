/*
 * Raises the soft limit on open files as far as it can and returns the limit then in force, or 0
 * if it can't be read.
 */
#include "core/open_files.hpp"

#include <sys/resource.h>

#include <fstream>

namespace core {

std::uint64_t raise_open_files_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  if (lim.rlim_cur == lim.rlim_max) return lim.rlim_cur;
  rlimit want{lim.rlim_max, lim.rlim_max};
  if (::setrlimit(RLIMIT_NOFILE, &want) == 0) return want.rlim_cur;
  // An unlimited hard limit still stops at the kernel's ceiling.
  std::uint64_t ceiling = 0;
  // Tried only above the current soft limit, so this never lowers it.
  if (std::ifstream("/proc/sys/fs/nr_open") >> ceiling && ceiling > lim.rlim_cur) {
    want.rlim_cur = static_cast<rlim_t>(ceiling);
    if (::setrlimit(RLIMIT_NOFILE, &want) == 0) return ceiling;
  }
  return lim.rlim_cur;
}

}  // namespace core
