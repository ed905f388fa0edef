/*
 * Exercises the atomic file writer, which fills a temporary beside the target and renames it into
 * place, and the sweep that clears temporaries left behind. The writer and the sweep depend on
 * each other: the name pattern says what may be a leftover, and a claim keeps a file still being
 * written out of the sweep.
 */
#include "core/file_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "test_support/test_dir.hpp"

namespace fs = std::filesystem;

TEST(WriteFileAtomic, ReplacesWholeFileAndLeavesNoTemporary) {
  TestDir dir;
  auto target = dir.path() / "sub" / "config.json";
  // The folder "sub" does not exist yet, so this first write also has to create the parent.
  ASSERT_TRUE(core::write_file_atomic(target, "first"));
  ASSERT_TRUE(core::write_file_atomic(target, "second, longer"));
  EXPECT_EQ(core::read_file(target).value(), "second, longer");
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(target.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(WriteFileAtomic, OwnerOnlyModeEvenWithPermissiveUmask) {
  TestDir dir;
  // The umask belongs to the whole process. At 0 it strips no bits, so the 0600 found below comes
  // from the writer itself; it is put back before the first ASSERT, which could leave the test
  // early.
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
  // Root passes permission checks, so mode 0500 would not stop the write and this part is skipped.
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

// A match needs a base name, a dot, eight lower-case hex digits and a final ".tmp".
// "config.json.0a1b2c3.tmp" has seven digits and ".0a1b2c3d.tmp" has no base name, so both fail.
TEST(LeftoverTemporaries, OnlyTheWritersOwnNamesAreTemporaries) {
  struct Case {
    const char* name;
    bool temporary;
  } cases[] = {
      {"config.json.0a1b2c3d.tmp", true},
      {"x.ffffffff.tmp", true},
      {"config.json.0A1B2C3D.tmp", false},  // the writer's tags are lower case
      {"config.json.0a1b2c3.tmp", false},
      {"config.json0a1b2c3d.tmp", false},
      {".0a1b2c3d.tmp", false},
      {"config.json.0a1b2c3d.tmp.bak", false},
      {"notes.tmp", false},
      {"config.json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(core::is_atomic_write_temporary(c.name), c.temporary) << c.name;
}

TEST(LeftoverTemporaries, SweepRemovesUnclaimedMatchesInTheFolderOnly) {
  TestDir dir;
  const auto write = [](const fs::path& p) { ASSERT_TRUE(core::write_file_atomic(p, "x")); };
  write(dir.path() / "servers.json.0a1b2c3d.tmp");  // left by a killed write
  write(dir.path() / "tokens.json.11111111.tmp");   // a write still working on it
  write(dir.path() / "servers.json");
  write(dir.path() / "sub" / "a.json.22222222.tmp");
  fs::create_directories(dir.path() / "folder.33333333.tmp");
  fs::create_symlink(dir.path() / "servers.json", dir.path() / "link.44444444.tmp");
  // The claim must stay alive across the sweep; it alone sets this file apart from the unclaimed
  // one above.
  const core::TemporaryFileClaim in_progress(dir.path() / "tokens.json.11111111.tmp");

  auto removed = core::remove_leftover_temporaries(dir.path(), core::is_atomic_write_temporary);
  EXPECT_EQ(removed, std::vector<fs::path>{dir.path() / "servers.json.0a1b2c3d.tmp"});
  // The folder and the link match the name pattern too, yet stay. symlink_status looks at the link
  // itself, not at what it points to.
  for (const char* kept : {"tokens.json.11111111.tmp", "servers.json", "sub/a.json.22222222.tmp", "folder.33333333.tmp",
                           "link.44444444.tmp"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir.path() / kept))) << kept;
  EXPECT_TRUE(core::remove_leftover_temporaries(dir.path() / "missing", core::is_atomic_write_temporary).empty());
}

TEST(LeftoverTemporaries, SweepNeverTakesTheFileOfAWriteInProgress) {
  TestDir dir;
  const std::string contents(64 * 1024, 'c');
  std::atomic<bool> done{false};
  // A plain int is enough: the writer thread alone changes it, and it is read after join().
  int failed = 0;
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i)
      if (!core::write_file_atomic(dir.path() / "config.json", contents)) ++failed;
    done = true;
  });
  std::size_t sweeps = 0;
  while (!done) {
    // EXPECT rather than ASSERT, because returning here would destroy a joinable thread and end
    // the process.
    EXPECT_TRUE(core::remove_leftover_temporaries(dir.path(), core::is_atomic_write_temporary).empty());
    ++sweeps;
  }
  writer.join();
  EXPECT_EQ(failed, 0);
  EXPECT_GT(sweeps, 0u);
  EXPECT_EQ(core::read_file(dir.path() / "config.json").value(), contents);
}
