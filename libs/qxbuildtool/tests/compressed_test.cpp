/*
 * Checks, repairs and downloads the compressed files of a generated build, then compares the
 * returned list, the folder, the server's request counts, the events and the log. The manifest is
 * made from the same contents the server hands out, so a test only has to damage the cache folder
 * or the manifest to know exactly what must be reported. Some tests install the global fingerprint
 * seam to watch or delay hashing; they remove it once the call returns, before their assertions.
 * Where checks run side by side, results are compared without regard to order, except that a
 * listed main file comes first.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <set>

#include "core/text.hpp"
#include "qxbuildtool/build.hpp"
#include "qxbuildtool/limits.hpp"
#include "qxbuildtool/testing.hpp"
#include "test_support/build_fixture.hpp"
#include "test_support/log_capture.hpp"

namespace {

using namespace qxbuildtool;
using namespace qxtest;
using test_support::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

class CompressedTest : public BuildTest {
 protected:
  CompressedTest() : files(BuildFiles::generate(6)), server(files), version(make_manifest(files, server.asset_url())) {}

  fs::path cache() const { return dir.path() / "offline" / version.uuid.to_string(); }
  // Bundles are numbered in the container's own order. The index must stay below the number of
  // bundles, six here, as std::next does not check for the end.
  std::string name(std::size_t i) const { return std::next(files.bundles.begin(), static_cast<long>(i))->first; }

  // Every file of the build is on disk with its manifest content.
  void expect_intact() {
    // Repair is off, so this check cannot mend a damaged file and then call it intact.
    auto listed = run(validate_compressed(version, cache(), nullptr, false, false));
    // A failed ASSERT returns from this helper only; the calling test runs on.
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_THAT(*listed, ::testing::IsEmpty());
    EXPECT_EQ(read_bytes(cache() / "main.unity3d"), *files.main);
    for (const auto& [n, content] : files.bundles) EXPECT_EQ(read_bytes(cache() / n), content) << n;
  }

  // Members are built in this order: the server needs the files, and the manifest needs both the
  // files and the server's URL.
  BuildFiles files;
  BuildServer server;
  Version version;
  EventLog events;
  test_support::LogCapture log{"qxbuildtool"};
};

TEST_F(CompressedTest, AFreshDownloadValidates) {
  fs::create_directories(cache());
  auto r = run(download_build(version, cache(), events.callback()));
  ASSERT_TRUE(r) << r.error().message;
  expect_intact();
  // Six bundles and the main file make seven requests, so no file was fetched twice.
  EXPECT_EQ(server.total_gets(), files.bundles.size() + 1);
  EXPECT_EQ(list_files(cache()).size(), files.bundles.size() + 1);  // no temporary files
  for (const auto& item : events.items()) EXPECT_FALSE(events.failed(item)) << item;
  EXPECT_EQ(events.items().size(), files.bundles.size() + 1);
}

// Damages each file in a different way, so that the hash, the size and the absence of a file are
// each put to the test in one repair.
TEST_F(CompressedTest, CorruptedTruncatedAndMissingFilesAreRepaired) {
  write_offline_cache(cache(), files);
  auto corrupted = cache() / name(0);
  std::string c = files.bundles[name(0)];
  // Flipping one bit keeps the length, so only the hash can give this file away.
  c[c.size() / 2] ^= 0x20;
  write_bytes(corrupted, c);
  std::string t = files.bundles[name(1)];
  // Half the content fails on its size, before the hashes are compared.
  write_bytes(cache() / name(1), t.substr(0, t.size() / 2));
  fs::remove(cache() / name(2));
  write_bytes(cache() / "main.unity3d", "not the main file");

  auto r = run(repair_build(version, cache(), events.callback()));
  ASSERT_TRUE(r) << r.error().message;
  // The repaired main file is not listed; the bundles are, in the order they finished.
  EXPECT_THAT(*r, UnorderedElementsAre(name(0), name(1), name(2)));
  expect_intact();
  EXPECT_EQ(server.gets("main.unity3d"), 1u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(server.gets(name(i)), 1u);
  // Three bundles and the main file; the three intact bundles were not requested.
  EXPECT_EQ(server.total_gets(), 4u);
  // The repaired main file counts on neither side of 3/3.
  EXPECT_EQ(log.count(spdlog::level::info, "Validation complete; 3/3 missing or corrupted bundles repaired"), 1u);
  EXPECT_EQ(log.count(spdlog::level::info, "Repair complete"), 1u);
}

TEST_F(CompressedTest, WithoutRepairMissingBundlesAreListedAndNothingIsFetched) {
  write_offline_cache(cache(), files);
  for (std::size_t i = 0; i < 3; ++i) fs::remove(cache() / name(i));
  auto r = run(validate_compressed(version, cache(), events.callback(), false, false));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_THAT(*r, UnorderedElementsAre(name(0), name(1), name(2)));
  EXPECT_EQ(server.total_gets(), 0u);
  EXPECT_EQ(log.count(spdlog::level::info, "Validation complete; 0/3 missing or corrupted bundles repaired"), 1u);
  EXPECT_TRUE(events.failed(name(0)));
  // Bundle 3 was left intact and shows that only the removed ones fail.
  EXPECT_FALSE(events.failed(name(3)));
}

TEST_F(CompressedTest, StopAtFirstFailureWithADamagedMainFileReadsNoBundle) {
  write_offline_cache(cache(), files);
  write_bytes(cache() / "main.unity3d", "x");
  // The hook may run on several threads at once, so the set it fills needs a lock.
  std::mutex m;
  std::set<std::string> hashed;
  // The after hook runs once a file has been fingerprinted, so the set holds the name of each file
  // that was really read.
  qxbuildtool::testing::set_fingerprint_seam(qxbuildtool::testing::FingerprintSeam{
      .before = {}, .after = [&](const fs::path& p) {
        std::lock_guard lock(m);
        hashed.insert(p.filename().string());
      }});
  auto r = run(validate_compressed(version, cache(), nullptr, false, true));
  // The hook refers to locals of this test, and a failed ASSERT below would return early, so the
  // seam has to go first.
  qxbuildtool::testing::set_fingerprint_seam(std::nullopt);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_THAT(*r, ElementsAre("main.unity3d"));
  // The bundles are intact and would pass, so the result list alone could not show that they were
  // skipped; the recorded names do.
  EXPECT_THAT(hashed, ElementsAre("main.unity3d"));
  EXPECT_EQ(log.count(spdlog::level::info, "Main file corrupted"), 1u);
  EXPECT_EQ(log.count(spdlog::level::info, "Checking asset bundles"), 0u);
}

// Without stopping at the first failure nothing waits for the main file: its check runs beside the
// bundles' (the main file's hash here holds back until a bundle's has started), and a damaged
// main file is still listed first.
TEST_F(CompressedTest, TheMainFileIsCheckedBesideTheBundles) {
  write_offline_cache(cache(), files);
  write_bytes(cache() / "main.unity3d", "x");
  fs::remove(cache() / name(2));
  core::OneTimeEvent bundle_hashing;
  std::atomic<bool> main_saw_a_bundle{false};
  qxbuildtool::testing::set_fingerprint_seam(qxbuildtool::testing::FingerprintSeam{
      .before = [&](fs::path p) -> core::Task<void> {
        // Any bundle releases the main file's hook and goes on at once.
        if (p.filename() != "main.unity3d") {
          bundle_hashing.set();
          co_return;
        }
        boost::asio::steady_timer tick(co_await boost::asio::this_coro::executor);
        // If the main file were checked before the bundles, the event would never come. The time
        // limit turns that hang into a false flag and a failed expectation.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!bundle_hashing.is_set() && std::chrono::steady_clock::now() < give_up) {
          // Polling with a short timer lets the loop look at the deadline too, which a plain wait
          // on the event would not.
          tick.expires_after(std::chrono::milliseconds(1));
          co_await tick.async_wait(core::use_task);
        }
        main_saw_a_bundle = bundle_hashing.is_set();
      },
      .after = {}});
  auto r = run(validate_compressed(version, cache(), events.callback(), false, false));
  qxbuildtool::testing::set_fingerprint_seam(std::nullopt);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(main_saw_a_bundle);
  // The order matters here: the main file leads although its check was held back until a bundle's
  // had started.
  EXPECT_THAT(*r, ElementsAre("main.unity3d", name(2)));
  EXPECT_TRUE(events.failed("main.unity3d"));
  // A main file that stays damaged is counted in the total, so one bundle and the main file give
  // 0/2.
  EXPECT_EQ(log.count(spdlog::level::info, "Validation complete; 0/2 missing or corrupted bundles repaired"), 1u);
}

// Either bundle may be found first, as the checks run side by side, so the test accepts both but
// insists on a single entry.
TEST_F(CompressedTest, StopAtFirstFailureListsOneOfTwoDamagedBundles) {
  write_offline_cache(cache(), files);
  fs::remove(cache() / name(1));
  fs::remove(cache() / name(4));
  auto r = run(validate_compressed(version, cache(), nullptr, false, true));
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->size(), 1u);
  EXPECT_TRUE((*r)[0] == name(1) || (*r)[0] == name(4)) << (*r)[0];

  EXPECT_EQ(validation_limit().available(), default_validation_permits);  // no check outlives the call

  // The same folder with the two missing bundles struck from the manifest: stopping at the first
  // failure must still give an empty list when nothing fails.
  auto clean = version;
  clean.bundles.erase(name(1));
  clean.bundles.erase(name(4));
  auto ok = run(validate_compressed(clean, cache(), nullptr, false, true));
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_TRUE(ok->empty());
}

// Shows that an early stop interrupts checks already under way instead of waiting for them to
// finish.
TEST_F(CompressedTest, OnceTheFirstFailureIsKnownTheOtherChecksAreStopped) {
  auto many = BuildFiles::generate(40, 64, false);
  // Repair is off in this test, so the address is not contacted.
  auto v = make_manifest(many, "https://127.0.0.1:1/unused");
  fs::create_directories(cache());  // every file missing
  const auto first = many.bundles.begin()->first;
  // Atomic because the after hook may run on several threads.
  std::atomic<int> hashed{0};
  // The first bundle is checked at once; every other check would take ten seconds.
  qxbuildtool::testing::set_fingerprint_seam(qxbuildtool::testing::FingerprintSeam{
      .before = [first](fs::path p) -> core::Task<void> {
        if (p.filename() == first) co_return;
        // The delay is an awaited timer rather than a blocking sleep, so cancelling the check can
        // end it at once.
        boost::asio::steady_timer slow(co_await boost::asio::this_coro::executor, std::chrono::seconds(10));
        co_await slow.async_wait(core::use_task);
      },
      .after = [&](const fs::path&) { ++hashed; }});
  // The five seconds given here are shorter than the hooks' ten, so a call that waited for the
  // slow checks could not finish in time.
  auto r = run(validate_compressed(v, cache(), nullptr, false, true), std::chrono::seconds(5));
  qxbuildtool::testing::set_fingerprint_seam(std::nullopt);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_THAT(*r, ElementsAre(first));
  // The after hook is reached only when the hash is done. One call means that the other 39 checks
  // ended before it.
  EXPECT_EQ(hashed.load(), 1);
  EXPECT_EQ(validation_limit().available(), default_validation_permits);
  // With 40 checks some may still be queued for a permit when the stop comes. Those must leave the
  // queue, and the running ones must give their permits back.
  EXPECT_EQ(validation_limit().waiting(), 0u);
}

// A repair that leaves a file broken still returns a list rather than an error, so success alone
// does not mean the build is whole.
TEST_F(CompressedTest, AMainFileThatCannotBeFetchedIsListedFirstBesideARepairedBundle) {
  write_offline_cache(cache(), files);
  fs::remove(cache() / "main.unity3d");
  fs::remove(cache() / name(3));
  version.main_file_url = server.server.url("/elsewhere/main.unity3d");  // answers 404

  auto r = run(repair_build(version, cache(), events.callback()));
  ASSERT_TRUE(r) << r.error().message;
  // Both names are listed although only the bundle was repaired: the list tells what was found
  // damaged, not what is still damaged.
  EXPECT_THAT(*r, ElementsAre("main.unity3d", name(3)));
  // The requests went to the other path, so the server's count for the real main file stays at
  // zero.
  EXPECT_EQ(server.gets("main.unity3d"), 0u);
  // Two files were missing and one came back: 1/2.
  EXPECT_EQ(log.count(spdlog::level::info, "Validation complete; 1/2 missing or corrupted bundles repaired"), 1u);
  EXPECT_EQ(log.count(spdlog::level::info, "Repair complete"), 1u);
  EXPECT_TRUE(events.failed("main.unity3d"));
}

TEST_F(CompressedTest, WithoutMainFileInfoOnlyBundlesAreChecked) {
  write_offline_cache(cache(), files);
  fs::remove(cache() / "main.unity3d");
  // Without size and hash there is nothing to compare the main file with, so it is left out, even
  // though it is missing and repair is on.
  version.main_file_info.reset();
  auto r = run(validate_compressed(version, cache(), events.callback(), true, false));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(log.count(spdlog::level::info, "Checking main file"), 0u);
  EXPECT_TRUE(events.for_item("main.unity3d").empty());

  // With no bundles and no main file there is nothing to start, and the call must still finish and
  // log its summary.
  version.bundles.clear();
  auto none = run(validate_compressed(version, cache(), nullptr, false, false));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Once for the intact bundles above, once for no bundles at all.
  EXPECT_EQ(log.count(spdlog::level::info, "Validation complete; 0/0 missing or corrupted bundles repaired"), 2u);
}

// Each refusal is checked together with its side effects: no folder is created, no event is sent
// and nothing is requested.
TEST_F(CompressedTest, RepairAndDownloadRefuseFoldersTheyMustNotTouch) {
  auto missing = dir.path() / "absent";
  auto r = run(repair_build(version, missing, events.callback()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Path does not exist: " + missing.string());
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_TRUE(events.items().empty());

  // A download does not create its folder either, but it words the error differently from a
  // repair.
  auto d = run(download_build(version, missing, nullptr));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message, "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(missing));

  // A folder that holds anything keeps it.
  write_bytes(cache() / "keep.txt", "mine");
  auto full = run(download_build(version, cache(), nullptr));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "Cache directory not empty");
  EXPECT_EQ(read_bytes(cache() / "keep.txt"), "mine");
  EXPECT_EQ(server.total_gets(), 0u);
}

TEST_F(CompressedTest, ADownloadWithFilesThatCannotBeFetchedFails) {
  fs::create_directories(cache());
  // Every request for this one bundle gets a 404, while the rest of the build can be fetched.
  server.override_file(name(2), [](std::size_t, const std::string&) { return Reply::text("gone", 404); });
  auto r = run(download_build(version, cache(), nullptr));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            fmt::format("Failed to download {} after 5 attempts: File missing", (cache() / name(2)).string()));
  // Five requests match kMaxDownloads in check_and_repair_file. The message says "File missing"
  // because no attempt ever put a file at the target.
  EXPECT_EQ(server.gets(name(2)), 5u);
  EXPECT_FALSE(fs::exists(cache() / name(2)));
}

// Names from a manifest never lead out of the cache folder: such a bundle fails unread and is listed
// with the others, which are still checked and repaired.
TEST_F(CompressedTest, UnsafeBundleNamesFailUnreadWhileTheOthersAreChecked) {
  // Pairs a name with the reason the log must give for refusing it.
  struct Case {
    std::string name;
    std::string why;
  };
  // The name with a NUL is built with its length, 6, because a string made from the bare literal
  // would end at "evil".
  const Case cases[] = {
      {"../evil", "it leads out of its folder"},
      {(dir.path() / "evil").string(), "it is an absolute path"},
      {"sub/../../evil", "it leads out of its folder"},
      {"C:evil", "it begins with a drive letter"},
      {"..\\evil", "it holds a backslash"},
      {std::string("evil\0x", 6), "it holds a NUL character"},
      {"", "it is empty"},
  };
  auto bad = version;
  std::vector<std::string> unsafe;
  for (const auto& c : cases) {
    // Each bad name gets a real bundle's entry, so only the name can make it fail. An assignment
    // evaluates its right side first, so begin() is read before the new key is inserted and no
    // entry is copied from itself.
    bad.bundles[c.name] = bad.bundles.begin()->second;
    unsafe.push_back(c.name);
  }
  const auto expect_only_unsafe_failed = [&](const std::vector<std::string>& listed, const std::string& what) {
    EXPECT_THAT(listed, ::testing::UnorderedElementsAreArray(unsafe)) << what;
  };

  // A check without repair lists them and nothing else.
  write_offline_cache(cache(), files);
  auto checked = run(validate_compressed(bad, cache(), events.callback(), false, false));
  ASSERT_TRUE(checked) << checked.error().message;
  expect_only_unsafe_failed(*checked, "check");
  for (const auto& c : cases) {
    // The log line holds the name twice: first as it stands, then quoted and escaped by {:?}.
    EXPECT_EQ(log.count(spdlog::level::warn,
                        fmt::format("{} failed validation: Unsafe bundle name {:?} in the manifest: {}", c.name,
                                    core::to_valid_utf8(c.name), c.why)),
              1u)
        << c.why;
    // An unsafe name sends the same pair of events as a file that is not there, with the size from
    // the manifest, so a listener needs no special case.
    EXPECT_THAT(events.for_item(c.name),
                ElementsAre(ValidationEvent{Checking{}},
                            ValidationEvent{Failed{ValidationError{ValidationError::Missing{}},
                                                   bad.bundles[c.name].compressed_info.size}}))
        << c.why;
  }

  // Stopping early names one of them.
  auto first = run(validate_compressed(bad, cache(), nullptr, false, true));
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_EQ(first->size(), 1u);
  EXPECT_THAT(unsafe, ::testing::Contains((*first)[0]));

  // A repair still fetches the good bundle that is missing.
  fs::remove(cache() / name(1));
  auto repaired = run(repair_build(bad, cache(), nullptr));
  ASSERT_TRUE(repaired) << repaired.error().message;
  auto expected = unsafe;
  expected.push_back(name(1));
  EXPECT_THAT(*repaired, ::testing::UnorderedElementsAreArray(expected));
  EXPECT_EQ(read_bytes(cache() / name(1)), files.bundles[name(1)]);
  // One request in all: the missing good bundle. The unsafe names were not asked for.
  EXPECT_EQ(server.total_gets(), 1u);

  // A download fills the folder with the good files and fails naming an unsafe one.
  auto fresh = dir.path() / "offline" / "fresh";
  // A separate empty folder is needed because a download refuses one that holds files.
  fs::create_directories(fresh);
  auto downloaded = run(download_build(bad, fresh, nullptr));
  ASSERT_FALSE(downloaded);
  EXPECT_THAT(downloaded.error().message, HasSubstr("Unsafe bundle name"));
  // One of the seven unsafe names is spelled out and the other six are only counted: "(and 6 more
  // files failed)".
  EXPECT_THAT(downloaded.error().message, HasSubstr(fmt::format("(and {} more files failed)", unsafe.size() - 1)));
  // The six good bundles and the main file are all there, so the bad names did not stop the rest.
  EXPECT_EQ(list_files(fresh).size(), files.bundles.size() + 1);

  // Nothing was ever written outside the cache folders.
  EXPECT_FALSE(fs::exists(dir.path() / "evil"));
  // From a cache folder directly below "offline", "../evil" and "sub/../../evil" would both land
  // here; the absolute name would land one level higher.
  EXPECT_FALSE(fs::exists(dir.path() / "offline" / "evil"));
  for (const auto& f : list_files(dir.path()))
    EXPECT_TRUE(f.starts_with("offline/" + version.uuid.to_string() + "/") || f.starts_with("offline/fresh/")) << f;
}

// A killed launcher leaves its downloads' temporary files behind; the next run clears them away.
TEST_F(CompressedTest, LeftoverDownloadsAreRemovedAndLeaveTheFolderEmpty) {
  fs::create_directories(cache());
  // The form is a dot, the target's name, eight lower-case hex digits and ".download".
  const std::vector<std::string> leftovers{"." + name(0) + ".0badf00d.download", ".main.unity3d.12345678.download"};
  for (const auto& l : leftovers) write_bytes(cache() / l, "half a file");
  // Only an empty folder is accepted, so success shows that the leftovers were cleared before that
  // test was made.
  auto downloaded = run(download_build(version, cache(), nullptr));
  ASSERT_TRUE(downloaded) << downloaded.error().message;
  expect_intact();
  EXPECT_EQ(list_files(cache()).size(), files.bundles.size() + 1);

  // The same at the start of a check or a repair; other names stay.
  const std::vector<std::string> kept{".notes.download", "." + name(1) + ".0BADF00D.download", name(2) + ".0badf00d.download"};
  for (bool repair : {false, true}) {
    // Written anew for each round, since the call before has removed them.
    for (const auto& l : leftovers) write_bytes(cache() / l, "half a file");
    for (const auto& k : kept) write_bytes(cache() / k, "the user's");
    auto r = repair ? run(repair_build(version, cache(), nullptr)) : run(validate_compressed(version, cache(), nullptr, false, false));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_THAT(*r, ::testing::IsEmpty());
    for (const auto& l : leftovers) EXPECT_FALSE(fs::exists(cache() / l)) << l;
    for (const auto& k : kept) EXPECT_EQ(read_bytes(cache() / k), "the user's") << k;
  }
}

TEST_F(CompressedTest, EventsNameTheBundleAndCarryTheBuild) {
  write_offline_cache(cache(), files);
  auto r = run(validate_compressed(version, cache(), events.callback(), false, false));
  ASSERT_TRUE(r);
  std::vector<std::string> expected{"main.unity3d"};
  for (const auto& [n, content] : files.bundles) expected.push_back(n);
  // Compared as a set because the files are checked side by side; the events of a single file do
  // keep their order.
  EXPECT_THAT(events.items(), ::testing::UnorderedElementsAreArray(expected));
  EXPECT_THAT(events.builds(), ::testing::Each(version.uuid));
  EXPECT_THAT(events.for_item(name(0)),
              ElementsAre(ValidationEvent{Checking{}}, ValidationEvent{Passed{files.bundles[name(0)].size()}}));
}

}  // namespace
