/*
 * Checks how version manifests are read from, written to and deleted from a folder, how imported
 * versions are merged, and how legacy lists and the page reply are converted. The tests put real
 * files in a temporary folder, call the state functions and compare both the result and what is
 * left on disk. Fixed identifiers replace generated ones, so versions, file names and JSON text
 * can be compared exactly. Log captures are set up before the call under test, because entries
 * that are skipped show up only as log records.
 */
#include "state/versions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/file_write.hpp"
#include "core/text.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/test_dir.hpp"

namespace fs = std::filesystem;
using qxbuildtool::Version;
using state::VersionFileNames;

namespace {

// The identifier is overwritten after construction so that a test decides which versions share
// one. Text that is no valid identifier makes value() throw, which fails the test at once.
Version make(const std::string& uuid, std::string url, std::optional<std::string> name) {
  Version v = qxbuildtool::new_version(std::move(url), std::move(name));
  v.uuid = core::Uuid::parse(uuid).value();
  return v;
}

// A failed ASSERT returns from this helper only: the calling test is marked as failed but runs on.
// ASSERT macros also need a function returning void, hence no result here.
void save(const fs::path& dir, const std::string& file, const Version& v) {
  fs::create_directories(dir);
  ASSERT_TRUE(qxbuildtool::save_version_manifest(v, dir / file));
}

std::vector<std::string> names_of(const std::vector<Version>& vs) {
  std::vector<std::string> out;
  for (auto& v : vs) out.push_back(v.name.value_or("<none>"));
  return out;
}

const std::string U1 = "11111111-1111-4111-8111-111111111111";
const std::string U2 = "22222222-2222-4222-8222-222222222222";
const std::string U3 = "33333333-3333-4333-8333-333333333333";

}  // namespace

TEST(VersionsDir, ReadsJsonFilesSortedByNameAndSkipsWhatIsNoManifest) {
  TestDir dir;
  auto folder = dir.path() / "versions";
  save(folder, "b.json", make(U1, "http://a/1", "a-lower"));
  save(folder, "a.json", make(U2, "http://a/2", "A-upper"));
  save(folder, "c.json", make(U3, "http://a/3", std::nullopt));
  // The extension match is case-sensitive, so this valid manifest must not be loaded.
  save(folder, "upper.JSON", make("44444444-4444-4444-8444-444444444444", "http://a/4", "capital extension"));
  fs::create_directories(folder / "folder.json");
  ASSERT_TRUE(core::write_file_atomic(folder / "broken.json", "{\"uuid\": 5"));
  test_support::LogCapture log("gravlin::state");

  VersionFileNames filenames;
  auto loaded = state::load_versions_dir(folder, filenames).value();
  // A missing name sorts first, and the rest compares by character code: "A" (65) comes before "a"
  // (97).
  EXPECT_EQ(names_of(loaded), (std::vector<std::string>{"<none>", "A-upper", "a-lower"}));
  EXPECT_EQ(filenames.size(), 3u);
  EXPECT_EQ(filenames.at(core::Uuid::parse(U1).value()), "b.json");
  std::size_t warnings = 0;
  for (auto& r : log.records())
    if (r.level == spdlog::level::warn && r.message.starts_with("Failed to load version: ")) ++warnings;
  // Three entries yield no version, yet one warning is expected: the unparsable file is worth
  // reporting, while a folder or another extension is passed over silently.
  EXPECT_EQ(warnings, 1u);
}

TEST(VersionsDir, MissingFolderIsEmptyAndSameIdentifierKeepsBothWithLaterName) {
  TestDir dir;
  VersionFileNames filenames;
  // A missing folder counts as no versions, not as an error, and reading must not create it.
  EXPECT_TRUE(state::load_versions_dir(dir.path() / "nope", filenames).value().empty());
  EXPECT_FALSE(fs::exists(dir.path() / "nope"));

  save(dir.path() / "v", "first.json", make(U1, "http://a/1", "one"));
  save(dir.path() / "v", "second.json", make(U1, "http://a/2", "two"));
  auto loaded = state::load_versions_dir(dir.path() / "v", filenames).value();
  EXPECT_EQ(loaded.size(), 2u);
  // The map has room for one file name per identifier, so the later file replaces "first.json"
  // although both versions stay in the list.
  EXPECT_EQ(filenames.at(core::Uuid::parse(U1).value()), "second.json");
}

TEST(VersionsDir, UnlistableFolderIsAnError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root lists any folder";
  TestDir dir;
  auto folder = dir.path() / "locked";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::none);
  VersionFileNames filenames;
  auto r = state::load_versions_dir(folder, filenames);
  // Access is restored before the assertions, since a failing ASSERT returns immediately and would
  // leave a locked folder behind.
  fs::permissions(folder, fs::perms::owner_all);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Permission denied (os error 13)");
}

TEST(MergeVersions, DropsSameIdentifierOrSameUrlApartFromOneSlash) {
  std::vector<Version> known = {make(U1, "http://host/build", "built-in")};
  struct Case {
    Version fresh;
    bool kept;
  } cases[] = {
      {make(U1, "http://other/x", "same id"), false},
      {make(U2, "http://host/build/", "one slash more"), false},
      {make(U2, "http://host/build//", "two slashes more"), true},
      {make(U2, "http://HOST/build", "other case"), true},
  };
  for (auto& c : cases) {
    auto kept = state::merge_versions(known, {c.fresh});
    EXPECT_EQ(kept.size(), c.kept ? 1u : 0u) << *c.fresh.name;
  }
  // New versions are compared with the known ones only, never with each other.
  auto both = state::merge_versions(known, {make(U2, "http://x/y", "a"), make(U2, "http://x/y", "b")});
  EXPECT_EQ(both.size(), 2u);
}

TEST(LegacyVersions, ReadsObjectAndArrayFormsAndStripsOneSlash) {
  // An entry may be an object, whose unknown keys such as "x" are ignored, or an array holding the
  // name and then the URL.
  auto list = state::parse_legacy_versions(R"({"versions":[{"name":"Old","url":"http://h/a/","x":1},["Arr","http://h/b"]]})")
                  .value();
  ASSERT_EQ(list.versions.size(), 2u);
  auto a = state::from_legacy_version(list.versions[0]);
  EXPECT_EQ(a.asset_url, "http://h/a");
  EXPECT_EQ(a.name, "Old");
  EXPECT_TRUE(a.bundles.empty());
  EXPECT_FALSE(a.main_file_url.has_value());
  // Legacy entries carry no identifier, so each conversion generates a new one; converting the
  // same entry twice gives two different versions.
  EXPECT_NE(a.uuid, state::from_legacy_version(list.versions[0]).uuid);
  EXPECT_EQ(state::from_legacy_version(list.versions[1]).asset_url, "http://h/b");

  // The column is where the parser notices the problem: 25 is the closing brace of the entry
  // without a URL in the first text, and the closing quote of the repeated key in the last.
  struct Bad {
    const char* text;
    const char* error;
  } bad[] = {
      {R"({"versions":[{"name":"x"}]})", "missing field `url` at line 1 column 25"},
      {R"({})", "missing field `versions` at line 1 column 2"},
      {R"({"versions":[],"versions":[]})", "duplicate field `versions` at line 1 column 25"},
  };
  for (auto& b : bad) {
    auto r = state::parse_legacy_versions(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error().message, b.error) << b.text;
  }
}

TEST(VersionList, ReplyListsVersionsAndFileNames) {
  state::VersionList list;
  list.versions.push_back(make(U1, "http://h/a", "A"));
  // The identifier belongs to no listed version: the file names are written out as they are, not
  // filtered by the versions.
  list.filenames[core::Uuid::parse(U2).value()] = "gone.json";
  auto text = state::version_list_to_json(list);
  EXPECT_TRUE(text.starts_with("{\"versions\":[{\"uuid\":\"" + U1 + "\"")) << text;
  EXPECT_TRUE(text.ends_with("],\"filenames\":{\"" + U2 + "\":\"gone.json\"}}")) << text;
}

TEST(VersionList, FindsTheFirstVersionWithTheIdentifier) {
  state::VersionList list;
  list.versions.push_back(make(U1, "http://h/a", "first"));
  list.versions.push_back(make(U2, "http://h/b", "other"));
  list.versions.push_back(make(U1, "http://h/c", "second"));
  const auto* found = state::find_version(list, core::Uuid::parse(U1).value());
  ASSERT_NE(found, nullptr);
  // Comparing addresses shows that the result points into the list itself, so it is valid only as
  // long as the list's elements stay in place.
  EXPECT_EQ(found, &list.versions[0]);
  EXPECT_EQ(state::find_version(list, core::Uuid::parse(U3).value()), nullptr);
}

TEST(RemoveVersionFile, MappedNameFirstThenTheIdentifierName) {
  TestDir app;
  const auto versions = app.path() / "versions";
  auto loaded = *core::Uuid::parse("0b9f2d4e-6a0c-4f5e-9d2c-1a2b3c4d5e6f");
  auto plain = *core::Uuid::parse("1c8e3f5a-7b1d-4a6f-8e3d-2b3c4d5e6f70");
  ASSERT_TRUE(core::write_file_atomic(versions / "my build.json", "{}"));
  ASSERT_TRUE(core::write_file_atomic(versions / (loaded.to_string() + ".json"), "{}"));
  ASSERT_TRUE(core::write_file_atomic(versions / (plain.to_string() + ".json"), "{}"));
  // Only the first identifier is mapped, although a file named after it exists too. The second has
  // to be found by its identifier alone.
  VersionFileNames names{{loaded, "my build.json"}};

  EXPECT_TRUE(state::remove_version_file(app.path(), loaded, names));
  EXPECT_FALSE(fs::exists(versions / "my build.json"));
  // One call deletes one file: once the mapped name is removed, the file named after the
  // identifier stays.
  EXPECT_TRUE(fs::exists(versions / (loaded.to_string() + ".json")));

  EXPECT_TRUE(state::remove_version_file(app.path(), plain, names));
  EXPECT_FALSE(fs::exists(versions / (plain.to_string() + ".json")));

  // Removing the same version again is an error, not a silent success, and it names the path that
  // was tried last.
  auto again = state::remove_version_file(app.path(), plain, names);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message,
            "Version file not found: " + core::path_to_text(versions / (plain.to_string() + ".json")));
}

TEST(SaveVersionFiles, WritesEachAndSkipsOneThatCannotBeWritten) {
  TestDir app;
  auto a = make("0b9f2d4e-6a0c-4f5e-9d2c-1a2b3c4d5e6f", "https://assets.test/builds/first/", "first");
  auto b = make("1c8e3f5a-7b1d-4a6f-8e3d-2b3c4d5e6f70", "https://assets.test/builds/second/", "second");
  auto c = make("2d7f4e6b-8c2e-4b70-9f4e-3c4d5e6f7081", "https://assets.test/builds/third/", "third");
  const auto folder = app.path() / "nested" / "versions";
  // A folder where the second manifest would go: its write fails.
  fs::create_directories(folder / (b.uuid.to_string() + ".json"));
  test_support::LogCapture log("gravlin::util");

  // The failing manifest sits in the middle, which shows that the loop goes on after a failure.
  auto written = state::save_version_files(app.path() / "nested", {a, b, c});

  ASSERT_TRUE(written) << written.error().message;
  // The result lists just the versions that reached the disk, in input order.
  EXPECT_EQ(*written, (std::vector<Version>{a, c}));
  for (const auto* v : {&a, &c}) {
    const auto file = folder / (v->uuid.to_string() + ".json");
    auto loaded = qxbuildtool::load_version_manifest(file);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(*loaded, *v);
    EXPECT_EQ(log.count(spdlog::level::debug, "Imported version to " + core::path_to_text(file)), 1u);
  }
  auto records = log.records();
  // One record per version, in input order, so index 1 belongs to the version that failed.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].level, spdlog::level::warn);
  EXPECT_THAT(records[1].message, ::testing::StartsWith("Failed to import version: "));
}

TEST(SaveVersionFiles, AFolderThatCannotBeCreatedFailsAndWritesNothing) {
  TestDir app;
  // A regular file stands where the parent folder should be, so "versions" can't be created below
  // it. Unlike a single failed manifest, this fails the whole call.
  ASSERT_TRUE(core::write_file_atomic(app.path() / "file", "not a folder"));
  auto written = state::save_version_files(app.path() / "file",
                                           {make("0b9f2d4e-6a0c-4f5e-9d2c-1a2b3c4d5e6f", "https://assets.test/builds/x/", "x")});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "Not a directory (os error 20)");
}
