/*
 * Exercises the marker file .tervane-ready in a version's folder. Reading accepts it only if its
 * text is that version's identifier, and writing leaves exactly that text. The search for a
 * sibling is looser: it takes the most recently modified folder of another version that has a
 * marker file, whatever the marker says. Since that choice rests on folder times, the ReadySibling
 * fixture sets them by hand.
 */
#include "builds/ready_markers.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "jobs_fixture.hpp"
#include "test_support/build_fixture.hpp"
#include "test_support/test_dir.hpp"

namespace {

namespace fs = std::filesystem;
using buildstest::set_mtime;
using qxtest::read_bytes;
using qxtest::write_bytes;

const core::Uuid kVersion = core::Uuid::parse("3c5e7a90-1b2d-4f6a-8c0e-9d7b5a3f1e2c").value();
// The same identifier as kVersion, used as marker text and as folder name, so the two constants
// must change together.
const std::string kText = "3c5e7a90-1b2d-4f6a-8c0e-9d7b5a3f1e2c";

// Blanks, tabs and line breaks around the text are ignored, but what remains must equal the
// lower-case, hyphenated form. Another spelling of the same UUID, in upper case or without
// hyphens, is not enough.
TEST(IsVersionReady, OnlyTheVersionsOwnTextCounts) {
  struct Case {
    const char* what;
    std::optional<std::string> marker;  // nullopt: no marker file
    bool ready;
  } cases[] = {
      {"exact", kText, true},
      {"with a line break", kText + "\n", true},
      {"with a CR LF", kText + "\r\n", true},
      {"between blanks and tabs", " \t" + kText + "  ", true},
      {"upper case", "3C5E7A90-1B2D-4F6A-8C0E-9D7B5A3F1E2C", false},
      {"another version", "0a1b2c3d-4e5f-4a6b-9c8d-7e6f5a4b3c2d", false},
      {"without hyphens", "3c5e7a901b2d4f6a8c0e9d7b5a3f1e2c", false},
      {"with more after it", kText + " x", false},
      {"empty", "", false},
      {"missing", std::nullopt, false},
  };
  for (const auto& c : cases) {
    TestDir dir;
    if (c.marker) write_bytes(dir.path() / ".tervane-ready", *c.marker);
    EXPECT_EQ(builds::is_version_ready(dir.path(), kVersion), c.ready) << c.what;
  }
}

TEST(IsVersionReady, AMarkerThatIsNoFileIsNotReady) {
  TestDir dir;
  // A folder of the marker's name: that the path exists must not be enough.
  fs::create_directories(dir.path() / "folder" / ".tervane-ready");
  EXPECT_FALSE(builds::is_version_ready(dir.path() / "folder", kVersion));
  // A pipe of that name must not hold the check.
  fs::create_directories(dir.path() / "pipe");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe" / ".tervane-ready").c_str(), 0600), 0);
  // Opening a pipe for reading normally blocks until a writer comes, and none does here, so a
  // plain open would hang the test.
  EXPECT_FALSE(builds::is_version_ready(dir.path() / "pipe", kVersion));
  EXPECT_FALSE(builds::is_version_ready(dir.path() / "no-such-folder", kVersion));
}

TEST(WriteReadyMarker, WritesTheTextAloneAndReplacesWhatWasThere) {
  TestDir dir;
  // Longer than the new text on purpose: overwriting without cutting the file would leave the old
  // tail behind it.
  write_bytes(dir.path() / ".tervane-ready", "0a1b2c3d-4e5f-4a6b-9c8d-7e6f5a4b3c2d and a much longer old text\n");
  ASSERT_TRUE(builds::write_ready_marker(dir.path(), kVersion));
  EXPECT_EQ(read_bytes(dir.path() / ".tervane-ready"), kText);
  // 32 hexadecimal digits and 4 hyphens, with no line break after them.
  EXPECT_EQ(fs::file_size(dir.path() / ".tervane-ready"), 36u);
  EXPECT_TRUE(builds::is_version_ready(dir.path(), kVersion));
}

TEST(WriteReadyMarker, NeverCreatesTheFolder) {
  TestDir dir;
  auto written = builds::write_ready_marker(dir.path() / "missing", kVersion);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
  // A folder already has the marker's name, so the write has to fail and not report success.
  fs::create_directories(dir.path() / "taken" / ".tervane-ready");
  EXPECT_FALSE(builds::write_ready_marker(dir.path() / "taken", kVersion));
}

class ReadySibling : public ::testing::Test {
 protected:
  void folder(const std::string& name, bool marker, std::time_t mtime) {
    fs::create_directories(root.path() / name);
    // The text is no identifier, because the search asks only whether the marker file is there.
    if (marker) write_bytes(root.path() / name / ".tervane-ready", "anything");
    // Must come last: creating the marker changes the folder's own modification time and would
    // undo this one.
    set_mtime(root.path() / name, mtime);
  }
  TestDir root;
};

TEST_F(ReadySibling, TheNewestMarkedFolderOfAnotherVersion) {
  folder(kText, true, 9000);  // the version's own folder never counts
  folder("old", true, 1000);
  folder("new", true, 2000);
  // The entries that must not count are all newer than the 2000 of "new". If one were wrongly
  // accepted, it would win and the test would see it.
  folder("unmarked", false, 8000);
  fs::create_directories(root.path() / "marker-is-folder" / ".tervane-ready");
  set_mtime(root.path() / "marker-is-folder", 7000);
  write_bytes(root.path() / "plain-file", "x");
  auto found = builds::find_ready_sibling_dir(root.path(), kVersion);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, root.path() / "new");
  // A folder passed over lets the next newest win.
  auto spared = builds::find_ready_sibling_dir(root.path(), kVersion,
                                               [&](const fs::path& p) { return p.filename() == "new"; });
  ASSERT_TRUE(spared);
  EXPECT_EQ(*spared, root.path() / "old");
}

TEST_F(ReadySibling, NothingWithoutAnotherMarkedFolder) {
  folder(kText, true, 1000);
  folder("unmarked", false, 2000);
  EXPECT_FALSE(builds::find_ready_sibling_dir(root.path(), kVersion));
  // A root that does not exist gives no result, just like one without a match.
  EXPECT_FALSE(builds::find_ready_sibling_dir(root.path() / "missing", kVersion));
  // Inside a marked folder the marker file itself is no marked folder.
  EXPECT_FALSE(builds::find_ready_sibling_dir(root.path() / kText, kVersion));
}

TEST_F(ReadySibling, EntriesThatCannotBeReadArePassedOver) {
  folder("ready", true, 1000);
  // Many of them, so that some are listed before the ready folder whatever the listing order.
  for (int i = 0; i < 12; ++i) {
    const auto n = std::to_string(i);
    // Relative target, so the link points at itself.
    fs::create_symlink("loop" + n, root.path() / ("loop" + n));  // its marker: too many links
    fs::create_symlink(root.path() / "missing", root.path() / ("dangling" + n));
    write_bytes(root.path() / ("file" + n), "");  // its marker: not a folder
  }
  // None of the 36 other entries may end the search; otherwise the result would depend on the
  // order of the listing.
  EXPECT_EQ(builds::find_ready_sibling_dir(root.path(), kVersion), root.path() / "ready");
}

TEST_F(ReadySibling, OfEqualTimesTheOneListedLaterWins) {
  for (const char* name : {"a", "b", "c"}) folder(name, true, 5000);
  fs::path last;
  // The order of a listing is unspecified, so the expected folder is read from one and not named.
  // This relies on an unchanged folder being listed in the same order twice.
  for (const auto& e : fs::directory_iterator(root.path())) last = e.path();
  EXPECT_EQ(builds::find_ready_sibling_dir(root.path(), kVersion), last);
}

}  // namespace
