/*
 * Lowers the soft limit on open files in a child process, then expects the raise to reach and
 * report the hard limit.
 */
#include "core/open_files.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// In a child process, so the test program keeps its own limit.
void lowered_then_raised() {
  rlimit lim{};
  // Codes 3 and 4 mean the set-up failed, 1 a wrong result.
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_max < 128) _exit(3);
  rlimit low{64, lim.rlim_max};
  if (::setrlimit(RLIMIT_NOFILE, &low) != 0) _exit(4);
  const auto reported = core::raise_open_files_limit();
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  if (now.rlim_cur != lim.rlim_max || reported != now.rlim_cur) _exit(1);
  _exit(0);
}

}  // namespace

TEST(OpenFilesLimit, SoftLimitIsRaisedToTheHardLimit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(lowered_then_raised(), ::testing::ExitedWithCode(0), "");
}
