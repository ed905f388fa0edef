/*
 * Follows a cached file from fingerprint to verdict to repair. The first tests cover the pure
 * comparison of disk and manifest values and the texts of its errors, then the fingerprint of real
 * files. The fixture after them runs check_and_repair_file against a local test server and looks
 * at four traces of each run: the returned result, the events, the request count and the files
 * left in the folder. A true result means the file had to be fetched, false that it was already
 * intact.
 */
#include "qxbuildtool/validation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support/build_fixture.hpp"
#include "test_support/log_capture.hpp"

namespace {

using namespace qxbuildtool;
using namespace qxtest;
using test_support::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kAbcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// A disk size of 0 is reported as missing before anything else is compared, even when the manifest
// expects an empty file. Next comes the size, then the digest. Errors hold the manifest's value
// first: 4 bytes on disk against 3 in the manifest gives BadSize{3, 4}.
TEST(FileInfoMismatch, ComparesSizeFirstThenTheExactDigestText) {
  struct Case {
    FileInfo disk;
    FileInfo manifest;
    std::optional<ValidationError> expected;
  };
  using E = ValidationError;
  const Case cases[] = {
      {{kAbcSha, 3}, {kAbcSha, 3}, std::nullopt},
      {{"", 0}, {kAbcSha, 3}, E{E::Missing{}}},
      {{kEmptySha, 0}, {kEmptySha, 0}, E{E::Missing{}}},  // an empty file never passes
      {{kAbcSha, 4}, {kAbcSha, 3}, E{E::BadSize{3, 4}}},
      {{kEmptySha, 4}, {kAbcSha, 3}, E{E::BadSize{3, 4}}},  // size before digest
      {{kEmptySha, 3}, {kAbcSha, 3}, E{E::BadHash{kAbcSha, kEmptySha}}},
  };
  for (const auto& c : cases) EXPECT_EQ(file_info_mismatch(c.disk, c.manifest), c.expected) << c.disk.hash;

  std::string upper = kAbcSha;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // No case folding happens here, so digests have to be in lower case already, as the manifest
  // parser leaves them.
  EXPECT_EQ(file_info_mismatch({kAbcSha, 3}, {upper, 3}), (E{E::BadHash{upper, kAbcSha}}));
}

TEST(ValidationErrorText, DiskValueComesFirstInTheTextAndLastInTheDebugForm) {
  using E = ValidationError;
  EXPECT_EQ((E{E::BadSize{10, 7}}).text(), "Bad size: 7 (disk) vs 10 (manifest)");
  EXPECT_EQ((E{E::BadHash{"m", "d"}}).text(), "Bad hash: d (disk) vs m (manifest)");
  EXPECT_EQ((E{E::Missing{}}).text(), "File missing");
  EXPECT_EQ((E{E::BadSize{10, 7}}).debug_text(), "BadSize { expected: 10, actual: 7 }");
  EXPECT_EQ((E{E::BadHash{"m", "d"}}).debug_text(), "BadHash { expected: \"m\", actual: \"d\" }");
  EXPECT_EQ((E{E::Missing{}}).debug_text(), "Missing");
  EXPECT_EQ((E{E::Missing{}}).to_error().message, "File missing");
}

class FingerprintTest : public BuildTest {};

// The digest itself is core::file_sha256's, tested with it.
TEST_F(FingerprintTest, DigestAndSizeOfSmallAndMultiBufferFiles) {
  write_bytes(dir.path() / "abc", "abc");
  // Larger than one read buffer and not a multiple of it.
  std::string big = random_bytes((3 << 20) + 5);
  write_bytes(dir.path() / "big", big);

  EXPECT_EQ(run(get_file_info(dir.path() / "abc")), (FileInfo{kAbcSha, 3}));
  EXPECT_EQ(run(get_file_info(dir.path() / "big")), (FileInfo{sha256_hex(big), big.size()}));
  // An unreadable path gives an empty digest and size 0 instead of an error, which
  // file_info_mismatch then turns into Missing.
  EXPECT_EQ(run(get_file_info(dir.path() / "nope")), (FileInfo{"", 0}));
  EXPECT_EQ(run(get_file_info(dir.path())), (FileInfo{"", 0}));  // a folder can't be read
}

// One file checked against the test server.
class CheckAndRepairTest : public BuildTest {
 protected:
  // Members are initialised in the order they are declared, not in the order of this list. content
  // must stay declared before files, because make() reads it, and files before server.
  CheckAndRepairTest() : content(random_bytes(200 * 1024)), files(make()), server(files) {}

  BuildFiles make() {
    BuildFiles f;
    f.bundles["level1"] = content;
    return f;
  }
  // Derived from the intact content, so a test can damage the file or the reply without touching
  // what the manifest would say.
  FileInfo expected() const { return {sha256_hex(content), content.size()}; }
  fs::path target() const { return dir.path() / "level1"; }
  // The name is appended directly, so this relies on the server's asset URL ending in a slash.
  std::string url() const { return server.asset_url() + "level1"; }

  core::Result<bool> check(std::optional<std::string> source) {
    return run(check_and_repair_file(target(), expected(), std::move(source), events.callback(), build));
  }

  std::string content;
  BuildFiles files;
  BuildServer server;
  EventLog events;
  core::Uuid build = core::Uuid::random_v4();
  test_support::LogCapture log{"qxbuildtool"};
};

TEST_F(CheckAndRepairTest, AnIntactFilePassesWithoutADownload) {
  write_bytes(target(), content);
  auto r = check(url());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(*r);
  EXPECT_THAT(events.for_item("level1"), ElementsAre(ValidationEvent{Checking{}}, ValidationEvent{Passed{content.size()}}));
  EXPECT_EQ(server.total_gets(), 0u);
  EXPECT_THAT(events.builds(), ::testing::Each(build));
}

TEST_F(CheckAndRepairTest, WithoutAUrlAMismatchIsTheError) {
  auto missing = check(std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "File missing");
  // Without a source there is a single check and no retry. The failed event carries the expected
  // size from the manifest, not the size on disk.
  EXPECT_THAT(events.for_item("level1"),
              ElementsAre(ValidationEvent{Checking{}},
                          ValidationEvent{Failed{ValidationError{ValidationError::Missing{}}, content.size()}}));

  write_bytes(target(), "short");
  auto bad = check(std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, fmt::format("Bad size: 5 (disk) vs {} (manifest)", content.size()));
  EXPECT_EQ(log.count(spdlog::level::warn, "level1 invalid"), 2u);
}

TEST_F(CheckAndRepairTest, ADamagedFileIsRepairedByOneDownloadWithProgressEvents) {
  std::string damaged = content;
  // Flipping bits in one byte keeps the size the same, so the damage can be found by the digest
  // alone.
  damaged[1000] ^= 0x55;
  write_bytes(target(), damaged);

  auto r = check(url());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(*r);
  EXPECT_EQ(read_bytes(target()), content);
  EXPECT_EQ(server.gets("level1"), 1u);
  EXPECT_THAT(list_files(dir.path()), ElementsAre("level1"));  // no temporary file left

  auto ev = events.for_item("level1");
  // Six is the minimum: the first check, three progress events, the second check and the pass.
  ASSERT_GE(ev.size(), 6u);
  EXPECT_EQ(ev.front(), ValidationEvent{Checking{}});
  EXPECT_EQ(ev[ev.size() - 2], ValidationEvent{Checking{}});
  EXPECT_EQ(ev.back(), ValidationEvent{Passed{content.size()}});
  auto dl = events.downloads("level1");
  ASSERT_GE(dl.size(), 3u);
  // Progress starts at 0 of 0, before the size is known, and then repeats 0 with the real total.
  // That is why the loop below begins at index 2, from where the downloaded count must strictly
  // rise.
  EXPECT_EQ(dl[0], (DownloadProgress{0, 0}));
  EXPECT_EQ(dl[1], (DownloadProgress{0, content.size()}));
  EXPECT_EQ(dl.back(), (DownloadProgress{content.size(), content.size()}));
  for (std::size_t i = 2; i < dl.size(); ++i) {
    EXPECT_GT(dl[i].downloaded, dl[i - 1].downloaded);
    EXPECT_EQ(dl[i].total, content.size());
  }
}

TEST_F(CheckAndRepairTest, MissingAndTruncatedTransfersAreRetried) {
  // The first reply is cut short, the second is whole.
  server.override_file("level1", [](std::size_t n, const std::string& c) {
    // n counts the requests for this file from zero, so just the first reply is cut, after half of
    // its bytes.
    return n == 0 ? Reply::bytes(c).cut_after(c.size() / 2) : Reply::bytes(c);
  });
  auto r = check(url());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(*r);
  EXPECT_EQ(read_bytes(target()), content);
  EXPECT_EQ(server.gets("level1"), 2u);
  EXPECT_THAT(list_files(dir.path()), ElementsAre("level1"));
}

TEST_F(CheckAndRepairTest, ContentThatStaysWrongFailsAfterFiveDownloadsAndLeavesTheFileAlone) {
  std::string wrong = random_bytes(content.size());
  server.override_file("level1", [wrong](std::size_t, const std::string&) { return Reply::bytes(wrong); });
  std::string damaged = content;
  damaged[0] ^= 1;
  write_bytes(target(), damaged);

  auto r = check(url());
  ASSERT_FALSE(r);
  // The disk digest in the message is that of the last download, not of the damaged file that is
  // still in place.
  EXPECT_EQ(r.error().message,
            fmt::format("Failed to download {} after 5 attempts: Bad hash: {} (disk) vs {} (manifest)",
                        target().string(), sha256_hex(wrong), sha256_hex(content)));
  EXPECT_EQ(server.gets("level1"), 5u);
  // One check before any download and one after each of the five make six.
  EXPECT_EQ(log.count(spdlog::level::warn, "level1 invalid"), 6u);
  // A download that does not match never replaces the file.
  EXPECT_EQ(read_bytes(target()), damaged);
  EXPECT_THAT(list_files(dir.path()), ElementsAre("level1"));
  auto ev = events.for_item("level1");
  EXPECT_EQ(std::count(ev.begin(), ev.end(), ValidationEvent{Checking{}}), 6);
  EXPECT_TRUE(events.failed("level1"));
}

TEST_F(CheckAndRepairTest, ASourceThatAlwaysFailsCountsFiveFailedDownloads) {
  server.override_file("level1", [](std::size_t, const std::string&) { return Reply::text("gone", 404); });
  auto r = check(url());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, fmt::format("Failed to download {} after 5 attempts: File missing", target().string()));
  EXPECT_EQ(server.gets("level1"), 5u);
  // The file is found missing once at the start and again after each failed download. The warnings
  // about the downloads themselves have another text and are counted separately below.
  EXPECT_EQ(log.count(spdlog::level::warn, "level1 invalid"), 6u);
  std::size_t failed_downloads = 0;
  for (const auto& rec : log.records()) {
    // The colon and space right after the path tell a single failed download from the final "after
    // 5 attempts" message.
    if (rec.level == spdlog::level::warn && rec.message.starts_with("Failed to download " + target().string() + ": ")) {
      EXPECT_THAT(rec.message, HasSubstr("status 404"));
      ++failed_downloads;
    }
  }
  EXPECT_EQ(failed_downloads, 5u);
  EXPECT_FALSE(fs::exists(target()));  // an error page never becomes the file
}

TEST_F(CheckAndRepairTest, ALocalSourceIsCopiedAndACapitalisedPrefixIsNotLocal) {
  write_bytes(dir.path() / "src" / "level1.bin", content);
  auto local = "file://" + (dir.path() / "src" / "level1.bin").string();
  auto r = check(local);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(*r);
  EXPECT_EQ(read_bytes(target()), content);
  // The list is exact: a local copy reports its start, its total and its end, with no steps
  // between.
  EXPECT_THAT(events.downloads("level1"),
              ElementsAre(DownloadProgress{0, 0}, DownloadProgress{0, content.size()},
                          DownloadProgress{content.size(), content.size()}));

  // The repaired copy has to go first, or the next check would pass without looking at its source.
  fs::remove(target());
  auto upper = "FILE://" + (dir.path() / "src" / "level1.bin").string();
  auto u = check(upper);
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().message, fmt::format("Failed to download {} after 5 attempts: File missing", target().string()));
  EXPECT_FALSE(fs::exists(target()));

  auto gone = check("file://" + (dir.path() / "src" / "nothing").string());
  ASSERT_FALSE(gone);
  EXPECT_THAT(gone.error().message, HasSubstr("after 5 attempts: File missing"));
}

TEST_F(CheckAndRepairTest, ATargetFolderThatDoesNotExistFailsEveryDownload) {
  auto r = run(check_and_repair_file(dir.path() / "none" / "level1", expected(), url(), events.callback(), build));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, HasSubstr("after 5 attempts: File missing"));
  EXPECT_EQ(server.total_gets(), 0u);  // the temporary file can't be made, so nothing is requested
}

}  // namespace
