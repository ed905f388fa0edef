/*
 * Runs the commands that import, add, remove and open versions and delete their caches, and
 * compares each reply as "ok:" or "err:" text. After a command the tests look at what it left
 * behind: the registered versions, the manifest files, the cache folders and the temporary folder.
 * Manifests come from a local HTTPS server or from files. For caches in use, a Fifo keeps a
 * validation running and a hold on the version stands for a running game; both have to be let go
 * before a deletion can succeed.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "builds/commands.hpp"
#include "builds/testing.hpp"
#include "qxbuildtool/limits.hpp"
#include "jobs_fixture.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/test_pki.hpp"

namespace {

namespace fs = std::filesystem;
using buildstest::Fifo;
using qxtest::read_bytes;
using qxtest::write_bytes;
using test_support::Reply;

// The system's temporary folder points at a folder of the test's own, so what an import leaves
// there can be seen.
class ScopedTmpdir {
 public:
  ScopedTmpdir() {
    // Copied into a string at once, since the pointer from getenv may no longer be valid after
    // setenv.
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  // The variable is restored before dir_ is destroyed, because members go after the destructor's
  // body. TMPDIR therefore does not name a deleted folder.
  ~ScopedTmpdir() {
    if (old_) ::setenv("TMPDIR", old_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  bool empty() const { return fs::is_empty(dir_.path()); }

 private:
  TestDir dir_;
  // Empty when the variable was not set at all, which differs from being set to an empty string:
  // the destructor then unsets it.
  std::optional<std::string> old_;
};

class VersionCommands : public buildstest::JobsTest {
 protected:
  VersionCommands() {
    // The local server's certificate comes from the test authority, which a client with the
    // default trust store would refuse.
    auto options = test_support::trusting_test_ca();
    // Long, so that the /huge reply that goes silent has to be ended by the size cap and not by
    // this timeout.
    options.stall_timeout = std::chrono::seconds(60);
    builds::testing::use_import_client(options);
  }
  fs::path manifest_file(const core::Uuid& v) const { return paths.app_data_dir / "versions" / (v.to_string() + ".json"); }
  bool registered(const core::Uuid& v) {
    auto s = shared->lock_blocking();
    return std::any_of(s->versions.versions.begin(), s->versions.versions.end(),
                       [&](const auto& x) { return x.uuid == v; });
  }
  // A build whose manifest file is in the versions folder, as an import leaves it.
  core::Uuid stored_version(std::optional<qxbuildtool::Version> manifest = std::nullopt) {
    // Without a manifest of the caller's own, a new one gets a fresh identifier, so repeated calls
    // give separate builds.
    auto v = manifest.value_or(qxbuildtool::new_version("https://127.0.0.1:9/b/", "Stored"));
    fs::create_directories(paths.app_data_dir / "versions");
    EXPECT_TRUE(qxbuildtool::save_version_manifest(v, manifest_file(v.uuid)));
    return add_version(v);
  }

  // The base fixture and its dir exist before TMPDIR changes, so their folder does not lie in here
  // and tmp.empty() sees only what is left by code that runs later.
  ScopedTmpdir tmp;
  test_support::HttpsServer server;
};

TEST_F(VersionCommands, ImportReadsAManifestFromAnHttpsUrlOrAFile) {
  auto named = qxbuildtool::new_version("https://assets.example.test/winter/", "Winter build");
  auto unnamed = qxbuildtool::new_version("https://assets.example.test/plain/", std::nullopt);
  server.route("GET", "/named.json", Reply::json(qxbuildtool::version_to_pretty_json(named)));
  write_bytes(dir.path() / "unnamed.json", qxbuildtool::version_to_pretty_json(unnamed));
  write_bytes(dir.path() / "named.json", qxbuildtool::version_to_pretty_json(named));

  // The reply is the build's name as a JSON string, hence the quotes inside the text.
  EXPECT_EQ(reply(builds::import_version(host(), server.url("/named.json"))), "ok:\"Winter build\"");
  EXPECT_TRUE(tmp.empty()) << "the downloaded copy is gone";
  EXPECT_TRUE(registered(named.uuid));
  // The stored file is named after the identifier inside the manifest, not after the source it was
  // read from.
  EXPECT_EQ(qxbuildtool::load_version_manifest(manifest_file(named.uuid)).value(), named);
  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].header("User-Agent").has_value()) << "not the API client's user agent";

  // Without a name the reply falls back to the identifier.
  EXPECT_EQ(reply(builds::import_version(host(), (dir.path() / "unnamed.json").string())),
            "ok:\"" + unnamed.uuid.to_string() + "\"");
  EXPECT_TRUE(registered(unnamed.uuid));
  // The same build again, from a file this time.
  EXPECT_EQ(reply(builds::import_version(host(), (dir.path() / "named.json").string())), "err:Version already imported");
  // The identifier is known only once the manifest has been fetched, so a duplicate is refused
  // after the download. The last check of tmp covers the copy made on this path.
  EXPECT_EQ(reply(builds::import_version(host(), server.url("/named.json"))), "err:Version already imported");
  EXPECT_EQ(shared->lock_blocking()->versions.versions.size(), 2u);
  EXPECT_TRUE(tmp.empty());
}

TEST_F(VersionCommands, WhatIsNoManifestIsRefusedAndLeavesNothingBehind) {
  server.route("GET", "/error", Reply::text("<html>Internal Server Error</html>", 500));
  // Announces far more than any manifest and then goes silent: only the size cap ends it.
  server.route("GET", "/huge", Reply::bytes(std::string(4096, '{'))
                                   .with_header("Content-Length", std::to_string(1ull << 30))
                                   .stalled_after(1024));
  // Valid JSON with a number where the identifier should be, so parsing succeeds and only the
  // conversion to a manifest can refuse it.
  write_bytes(dir.path() / "broken.json", "{\"uuid\": 5}");
  const std::string https_upper = "HTTPS://" + server.endpoint() + "/error";
  for (const std::string& uri : {server.url("/error"), server.url("/huge"), https_upper,
                                 (dir.path() / "broken.json").string(), (dir.path() / "missing.json").string(),
                                 std::string("")}) {
    EXPECT_EQ(reply(builds::import_version(host(), uri)), "err:Invalid manifest") << uri;
    EXPECT_TRUE(tmp.empty()) << uri;
  }
  // Of the six sources only /error and /huge reach the server. Had the upper-case address been
  // fetched as well, the count would be 3.
  EXPECT_EQ(server.request_count(), 2u) << "an upper-case scheme is a file path";
  EXPECT_TRUE(shared->lock_blocking()->versions.versions.empty());
  // A refused download must give back its permit, or each failure would leave fewer for later
  // downloads.
  EXPECT_EQ(qxbuildtool::download_limit().available(), qxbuildtool::default_download_permits);
}

TEST_F(VersionCommands, AManualBuildKeepsWhatTheUserTyped) {
  EXPECT_EQ(reply(builds::add_version_manual(host(), "Mine", "https://host/assets/", std::nullopt)), "ok:null");
  // Empty name and address are accepted as typed and not replaced by defaults.
  EXPECT_EQ(reply(builds::add_version_manual(host(), "", "", std::string("https://host/main.unity3d"))), "ok:null");
  // A copy taken under the lock, which is freed at the end of this statement, so the checks below
  // run without holding it.
  auto versions = shared->lock_blocking()->versions.versions;
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0].name, "Mine");
  EXPECT_EQ(versions[0].asset_url, "https://host/assets/");
  EXPECT_FALSE(versions[0].main_file_url);
  EXPECT_EQ(versions[1].main_file_url, "https://host/main.unity3d");
  EXPECT_NE(versions[0].uuid, versions[1].uuid);
  for (const auto& v : versions) EXPECT_EQ(qxbuildtool::load_version_manifest(manifest_file(v.uuid)).value(), v);
}

TEST_F(VersionCommands, AManualBuildIsNotAddedWhenTheVersionsFolderCantBeMade) {
  // With a plain file in the place of a parent folder, creating the versions folder below it fails
  // with ENOTDIR, which is 20 on Linux.
  write_bytes(paths.app_data_dir, "a file where the application-data folder belongs");
  auto r = reply(builds::add_version_manual(host(), "Mine", "https://host/", std::nullopt));
  EXPECT_EQ(r, "err:Not a directory (os error 20)");
  // A build registered without its manifest file could not be removed again, since remove_version
  // insists on that file.
  EXPECT_TRUE(shared->lock_blocking()->versions.versions.empty());
}

TEST_F(VersionCommands, RemovingABuildDeletesItsFileAndOnRequestItsCaches) {
  // Both builds are removed below; the name refers to the caches, which stay for this one.
  auto kept = stored_version();
  auto removed = stored_version();
  for (const auto& v : {kept, removed}) fs::create_directories(offline_dir(v));
  // Only this build gets a game cache. Removing the other one with its caches therefore also meets
  // a cache that is not there.
  fs::create_directories(game_dir(kept));
  test_support::LogCapture log("gravlin");

  EXPECT_EQ(reply(builds::remove_version(host(), kept, false)), "ok:null");
  EXPECT_FALSE(registered(kept));
  EXPECT_FALSE(fs::exists(manifest_file(kept)));
  EXPECT_TRUE(fs::exists(offline_dir(kept)) && fs::exists(game_dir(kept)));

  EXPECT_EQ(reply(builds::remove_version(host(), removed, true)), "ok:null");
  EXPECT_FALSE(fs::exists(offline_dir(removed)));
  EXPECT_EQ(log.count(spdlog::level::debug, "remove_build " + removed.to_string() + " true"), 1u);
  // A missing game cache is normal when a build is removed, so it must not cause a warning.
  for (const auto& r : log.records()) EXPECT_NE(r.level, spdlog::level::warn) << r.message;

  EXPECT_EQ(reply(builds::remove_version(host(), removed, true)), "err:Version not found");
}

TEST_F(VersionCommands, ABuiltInBuildWithoutAFileStays) {
  // Registered in the state only, with no manifest file written.
  auto v = add_version(qxbuildtool::new_version("https://127.0.0.1:9/", "Built in"));
  EXPECT_EQ(reply(builds::remove_version(host(), v, true)),
            "err:Version file not found: " + manifest_file(v).string());
  // The error must come before anything is changed, so the build is still listed.
  EXPECT_TRUE(registered(v));
}

TEST_F(VersionCommands, CachesInUseAreNeverRemoved) {
  auto files = qxtest::BuildFiles::generate(1);
  auto validated = stored_version(qxtest::make_manifest(files, "https://127.0.0.1:9/v/"));
  auto playing = stored_version(qxtest::make_manifest(files, "https://127.0.0.1:9/p/"));
  for (const auto& v : {validated, playing}) qxtest::write_offline_cache(offline_dir(v), files);
  // Must follow the writing of the cache, because the Fifo replaces main.unity3d with a pipe. The
  // validation started next cannot finish while it waits to read it.
  Fifo held(offline_dir(validated) / "main.unity3d");
  // The command replies while its job is still running; the checks below depend on that.
  EXPECT_EQ(reply(builds::validate_cache(host(), validated, true)), "ok:null");
  // The hold lasts until game.release(), whereas the state lock is freed with this statement, so
  // the commands below can take it.
  auto game = state::hold_version(shared->lock_blocking()->running_games, playing);

  for (const auto& v : {validated, playing}) {
    EXPECT_EQ(reply(builds::remove_version(host(), v, true)), "err:Cache operation in progress");
    EXPECT_TRUE(registered(v));
    EXPECT_TRUE(fs::exists(manifest_file(v))) << "nothing is removed";
    EXPECT_TRUE(fs::exists(offline_dir(v)));
  }
  EXPECT_EQ(reply(builds::delete_cache(host(), validated, true)), "err:Cache operation in progress");
  // A running game protects both of its version's caches: the game cache here, and the offline
  // cache in the loop above.
  EXPECT_EQ(reply(builds::delete_cache(host(), playing, false)), "err:Cache operation in progress");
  // The game cache of the version whose offline cache is checked is another cache.
  fs::create_directories(game_dir(validated) / "bundle");
  EXPECT_EQ(reply(builds::delete_cache(host(), validated, false)), "ok:null");
  EXPECT_FALSE(fs::exists(game_dir(validated)));

  held.release();
  wait_done(validated);
  // The last progress event can be recorded before the job's task has ended, so waiting for the
  // event alone would not show that the cache is free.
  wait_idle();
  // Until this the version counts as played, and the deletion that follows would be refused.
  game.release();
  EXPECT_EQ(reply(builds::delete_cache(host(), playing, true)), "ok:null");
  EXPECT_FALSE(fs::exists(offline_dir(playing)));
  EXPECT_FALSE(jobs->offline_cache_jobs.contains(playing)) << "the deletion left the job set";
}

TEST_F(VersionCommands, DeletingACacheThatIsNotThereIsAnError) {
  auto v = stored_version();
  // Unlike remove_version, which accepts an absent cache, a direct deletion reports it. An unknown
  // version gets a different error, whatever is on disk.
  EXPECT_EQ(reply(builds::delete_cache(host(), v, true)), "err:No such file or directory (os error 2)");
  EXPECT_EQ(reply(builds::delete_cache(host(), core::Uuid::random_v4(), true)), "err:Version not found");
}

TEST_F(VersionCommands, OpeningAFolderGoesThroughTheOpener) {
  auto v = stored_version();
  EXPECT_EQ(reply(builds::open_folder_for_version(host(), v, false)), "err:Cache directory does not exist");
  fs::create_directories(game_dir(v));
  EXPECT_EQ(reply(builds::open_folder_for_version(host(), v, false)), "ok:null");
  // One entry only: the first request, for a folder that did not exist, never reached the opener.
  EXPECT_EQ(opened, std::vector<fs::path>{game_dir(v)});
  opener_failure = "Failed to open it";
  // The opener's own message becomes the reply unchanged.
  EXPECT_EQ(reply(builds::open_folder_for_version(host(), v, false)), "err:Failed to open it");
  EXPECT_EQ(reply(builds::open_folder_for_version(host(), core::Uuid::random_v4(), true)), "err:Version not found");
}

}  // namespace
