#include "core/file_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support/test_dir.hpp"

namespace fs = std::filesystem;

TEST(WriteFileAtomic, ReplacesWholeFileAndLeavesNoTemporary) {
  TestDir dir;
  auto target = dir.path() / "sub" / "config.json";
  ASSERT_TRUE(core::write_file_atomic(target, "first"));
  ASSERT_TRUE(core::write_file_atomic(target, "second, longer"));
  EXPECT_EQ(core::read_file(target).value(), "second, longer");
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(target.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(WriteFileAtomic, OwnerOnlyModeEvenWithPermissiveUmask) {
  TestDir dir;
  auto old = ::umask(0);
  auto target = dir.path() / "tokens.json";
  auto r = core::write_file_atomic(target, "{}", core::FileMode::owner_only);
  ::umask(old);
  ASSERT_TRUE(r);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WriteFileAtomic, FailureKeepsOldContentsAndReportsOsText) {
  TestDir dir;
  auto target = dir.path() / "keep.json";
  ASSERT_TRUE(core::write_file_atomic(target, "old"));
  if (::geteuid() != 0) {
    ::chmod(dir.path().c_str(), 0500);
    auto r = core::write_file_atomic(target, "new");
    ::chmod(dir.path().c_str(), 0700);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("(os error 13)"), std::string::npos) << r.error().message;
  }
  // A folder in the way of the target: the rename fails, the folder stays, nothing else appears.
  auto blocked = dir.path() / "blocked";
  fs::create_directories(blocked / "inner");
  auto r2 = core::write_file_atomic(blocked, "x");
  ASSERT_FALSE(r2);
  EXPECT_TRUE(fs::is_directory(blocked));
  EXPECT_EQ(core::read_file(target).value(), "old");
  auto missing = core::read_file(dir.path() / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}
