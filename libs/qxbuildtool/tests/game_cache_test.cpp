/*
 * Checks the unpacked files of a build, as they lie in the game's cache, against the manifest. The
 * fixture writes a complete cache, each test damages the folder or the manifest, and
 * validate_uncompressed must then name the bad files in its result, its events and its log. It
 * only checks: a damaged file is listed and not fetched, so no server is needed. A file is known
 * by the same item path in all three places, which the fixture builds with sanitize_name.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qxbuildtool/build.hpp"
#include "qxbuildtool/limits.hpp"
#include "qxbuildtool/names.hpp"
#include "test_support/build_fixture.hpp"
#include "test_support/log_capture.hpp"

namespace {

using namespace qxbuildtool;
using namespace qxtest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

class GameCacheTest : public BuildTest {
 protected:
  // Four bundles with two unpacked files each, eight files in all. The address is only there to
  // fill the manifest.
  GameCacheTest() : files(BuildFiles::generate(4)), version(make_manifest(files, "https://127.0.0.1:1/unused/")) {
    write_game_cache(cache(), files);
  }

  fs::path cache() const { return dir.path() / "game" / version.uuid.to_string(); }
  std::string bundle(std::size_t i) const { return std::next(files.unpacked.begin(), static_cast<long>(i))->first; }
  // The item path of a bundle's first or second unpacked file.
  std::string item(std::size_t i, std::size_t file = 0) const {
    // The folder is the sanitized bundle name, while the lookup in the generated files needs the
    // raw one.
    const auto& unpacked = files.unpacked.at(bundle(i));
    return sanitize_name(bundle(i)) + "/" + std::next(unpacked.begin(), static_cast<long>(file))->first;
  }
  fs::path path(std::size_t i, std::size_t file = 0) const { return cache() / item(i, file); }
  std::uint64_t size(std::size_t i, std::size_t file = 0) const {
    const auto& unpacked = files.unpacked.at(bundle(i));
    return std::next(unpacked.begin(), static_cast<long>(file))->second.size();
  }

  BuildFiles files;
  Version version;
  EventLog events;
  test_support::LogCapture log{"qxbuildtool"};
};

TEST_F(GameCacheTest, AnIntactCachePassesEveryFile) {
  auto r = run(validate_uncompressed(version, cache(), events.callback(), false));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->empty());
  // Four bundles times two files.
  EXPECT_EQ(events.items().size(), 8u);
  EXPECT_THAT(events.for_item(item(0)), ElementsAre(ValidationEvent{Checking{}}, ValidationEvent{Passed{size(0)}}));
  EXPECT_EQ(log.count(spdlog::level::info, "Validation complete; 0 corrupted files"), 1u);
}

// Sets up each kind of damage once and leaves one file of bundle 3 intact to show that its
// neighbour's failure does not spread.
TEST_F(GameCacheTest, EachKindOfDamageIsReportedAndLoggedTwice) {
  fs::remove_all(cache() / sanitize_name(bundle(0)));  // both files missing
  write_bytes(path(1), "");                             // empty counts as missing
  // The length is kept, so the size check passes and the hash has to decide.
  std::string wrong = random_bytes(size(2));
  write_bytes(path(2), wrong);                           // right size, other content
  write_bytes(path(3, 1), "short");                      // wrong size

  auto r = run(validate_uncompressed(version, cache(), events.callback(), false));
  ASSERT_TRUE(r) << r.error().message;
  // Two files from bundle 0 and one each from bundles 1, 2 and 3 make the five of the summary
  // line.
  EXPECT_THAT(*r, UnorderedElementsAre(item(0, 0), item(0, 1), item(1), item(2), item(3, 1)));

  using E = ValidationError;
  EXPECT_EQ(events.for_item(item(0, 1)).back(), ValidationEvent(Failed{E{E::Missing{}}, size(0, 1)}));
  EXPECT_EQ(events.for_item(item(1)).back(), ValidationEvent(Failed{E{E::Missing{}}, size(1)}));
  auto expected_hash = std::next(version.bundles.at(bundle(2)).uncompressed_info.begin(), 0)->second.hash;
  EXPECT_EQ(events.for_item(item(2)).back(), ValidationEvent(Failed{E{E::BadHash{expected_hash, sha256_hex(wrong)}}, size(2)}));
  // The expected size comes first and the size on disk second; "short" has 5 bytes.
  EXPECT_EQ(events.for_item(item(3, 1)).back(), ValidationEvent(Failed{E{E::BadSize{size(3, 1), 5}}, size(3, 1)}));
  EXPECT_FALSE(events.failed(item(3, 0)));

  // The same failure is logged with two wordings, and each must appear exactly once.
  EXPECT_EQ(log.count(spdlog::level::warn, item(0, 0) + " invalid: File missing"), 1u);
  EXPECT_EQ(log.count(spdlog::level::warn, item(0, 0) + " failed validation: File missing"), 1u);
  EXPECT_EQ(log.count(spdlog::level::info, "Validation complete; 5 corrupted files"), 1u);
}

TEST_F(GameCacheTest, StopAtFirstFailureGivesOneItem) {
  fs::remove(path(0));
  fs::remove(path(3));
  auto r = run(validate_uncompressed(version, cache(), nullptr, true));
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->size(), 1u);
  // The two checks race, so either file may be the one reported.
  EXPECT_TRUE((*r)[0] == item(0) || (*r)[0] == item(3)) << (*r)[0];
  EXPECT_EQ(validation_limit().available(), default_validation_permits);  // no check outlives the call
}

// One unsafe file name fails the whole call, unlike an unsafe bundle name in validate_compressed,
// which is only listed.
TEST_F(GameCacheTest, UnsafeFileNamesAreRefusedAndNothingIsRead) {
  for (std::string name : {"../evil", "/etc/passwd", "a/../../evil"}) {
    auto bad = version;
    // The hash and size are of no account, as the name is refused before they are compared.
    bad.bundles.begin()->second.uncompressed_info[name] = {"00", 1};
    auto r = run(validate_uncompressed(bad, cache(), events.callback(), false));
    ASSERT_FALSE(r) << name;
    EXPECT_THAT(r.error().message, HasSubstr("Unsafe file name")) << name;
  }
  // Not even the good files sent an event, so the names are examined before the first check
  // starts.
  EXPECT_TRUE(events.items().empty());
}

TEST_F(GameCacheTest, AVersionWithoutBundlesHasNothingToReport) {
  version.bundles.clear();
  // The folder does not exist, and that is no error: with no bundles there is no file to look for.
  auto r = run(validate_uncompressed(version, dir.path() / "nowhere", events.callback(), false));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(log.count(spdlog::level::info, "Validation complete; 0 corrupted files"), 1u);
}

}  // namespace
