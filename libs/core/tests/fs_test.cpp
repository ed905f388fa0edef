/*
 * Runs the folder helpers (remove, test for emptiness, copy a tree) on real temporary folders.
 * Each helper is tried on its normal case and on paths that are missing or of the wrong kind, and
 * the files are read back to show what was changed and what was left alone.
 */
#include "core/fs.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support/test_dir.hpp"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // next step sees the full text.
  std::ofstream(p, std::ios::binary) << text;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that cannot be opened reads as an empty string, the same as an empty file.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RemoveDirIfExists, MissingIsFineFolderGoesFileIsAnError) {
  TestDir dir;
  EXPECT_TRUE(core::remove_dir_if_exists(dir.path() / "nothing"));

  write(dir.path() / "tree" / "a" / "b.txt", "b");
  write(dir.path() / "tree" / "c.txt", "c");
  EXPECT_TRUE(core::remove_dir_if_exists(dir.path() / "tree"));
  EXPECT_FALSE(fs::exists(dir.path() / "tree"));

  write(dir.path() / "file.txt", "keep");
  auto on_file = core::remove_dir_if_exists(dir.path() / "file.txt");
  ASSERT_FALSE(on_file);
  EXPECT_EQ(on_file.error().message, "Not a directory (os error 20)");
  EXPECT_EQ(read(dir.path() / "file.txt"), "keep");

  write(dir.path() / "target" / "kept.txt", "kept");
  // Removing a link to a folder must take the link and leave the folder behind it, contents
  // included.
  fs::create_directory_symlink(dir.path() / "target", dir.path() / "link");
  EXPECT_TRUE(core::remove_dir_if_exists(dir.path() / "link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "link")));
  EXPECT_EQ(read(dir.path() / "target" / "kept.txt"), "kept");
}

TEST(IsDirEmpty, AnyEntryCountsAndUnlistableFoldersAreErrors) {
  TestDir dir;
  fs::create_directories(dir.path() / "empty");
  fs::create_directories(dir.path() / "holder" / "sub");
  write(dir.path() / "file", "x");

  auto empty = core::is_dir_empty(dir.path() / "empty");
  // The result has two layers: whether the folder could be listed, then the answer. Testing the
  // outer one alone would also pass for a folder with entries.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(*empty);
  auto holder = core::is_dir_empty(dir.path() / "holder");
  ASSERT_TRUE(holder);
  EXPECT_FALSE(*holder);
  auto missing = core::is_dir_empty(dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  auto file = core::is_dir_empty(dir.path() / "file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message, "Not a directory (os error 20)");
}

TEST(CopyDirRecursive, CopiesTheTreeOverwritesSameNamesAndKeepsOthers) {
  TestDir dir;
  const auto src = dir.path() / "src";
  write(src / "top.txt", "new top");
  // The length is needed because the data starts with a NUL; without it the string would be empty.
  write(src / "sub" / "deep" / "leaf.bin", std::string("\0\1\2", 3));
  write(src / "sub" / "mid.txt", "mid");
  fs::create_directories(src / "empty");
  // The copy follows this link: the destination gets a regular file holding "new top", not a link
  // back into the source.
  fs::create_symlink(src / "top.txt", src / "top-link");
  const auto dst = dir.path() / "dst";
  write(dst / "top.txt", "old top");
  write(dst / "only-here.txt", "mine");

  ASSERT_TRUE(core::copy_dir_recursive(src, dst));
  EXPECT_EQ(read(dst / "top.txt"), "new top");
  EXPECT_EQ(read(dst / "only-here.txt"), "mine");
  EXPECT_EQ(read(dst / "sub" / "deep" / "leaf.bin"), std::string("\0\1\2", 3));
  EXPECT_EQ(read(dst / "sub" / "mid.txt"), "mid");
  EXPECT_TRUE(fs::is_directory(dst / "empty"));
  EXPECT_FALSE(fs::is_symlink(dst / "top-link"));
  EXPECT_EQ(read(dst / "top-link"), "new top");

  // Neither "new" nor "nested" exists, so the copy has to create the whole destination path.
  ASSERT_TRUE(core::copy_dir_recursive(src, dir.path() / "new" / "nested"));
  EXPECT_EQ(read(dir.path() / "new" / "nested" / "sub" / "mid.txt"), "mid");

  auto missing = core::copy_dir_recursive(dir.path() / "nope", dir.path() / "out");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

}  // namespace
