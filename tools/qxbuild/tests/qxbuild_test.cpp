/*
 * Runs the real qxbuild program as a child process against a local nginx and checks its exit
 * status, its standard error and the files it leaves in the cache. The fixture makes six random
 * files, serves them, and writes a manifest with their hashes and sizes, so each test starts with
 * a complete build on the server and an empty cache. Within a test the runs share that cache, so
 * their order matters: a later step works on what an earlier one left. One test also reads the
 * dynamic loader's trace to see which libraries a run loads.
 */
#include "test_support/build_fixture.hpp"
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <random>
#include <sstream>

#include "core/file_write.hpp"
#include "qxbuildtool/manifest.hpp"
#include "test_support/nginx.hpp"
#include "test_support/test_dir.hpp"
#include "test_support/test_pki.hpp"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using qxtest::random_bytes;
using qxtest::sha256_hex;

std::string read_text(const fs::path& p) { return qxtest::read_bytes(p); }

// What a finished run left behind; `status` is -1 if the process did not exit by itself, for
// example when a signal ended it.
struct Outcome {
  int status = -1;
  std::string err;
};

// Runs qxbuild with these arguments (and these settings on top of the environment); its standard
// error is captured through a file.
Outcome qxbuild(const std::vector<std::string>& args, const fs::path& scratch,
                const std::vector<std::string>& settings = {}) {
  std::vector<std::string> all = {QXBUILD_PROGRAM};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into `all`, so it must not change from here until the spawn.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto err = (scratch / "stderr.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Input is empty and standard output is dropped, so tests see only standard error. O_TRUNC gives
  // each run a fresh file, which keeps the text of an earlier run in the same folder out of the
  // result.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> env_text(settings);
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  std::vector<char*> env;
  // Taken only after `env_text` is complete: growing the vector could move its strings and leave
  // these pointers dangling.
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns its error number directly. argv[0] serves both as the path to start and as
  // the program's name.
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start qxbuild");
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The child has ended by now, so the file holds all that it wrote.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(err)};
}

// Serves one build to every test: "main.unity3d" as the main file and Level0 to Level4 as bundles.
class QxbuildTest : public ::testing::Test {
 protected:
  QxbuildTest() {
    fs::create_directories(served());
    files["main.unity3d"] = random_bytes(50000);
    // The sizes run from 1000 bytes for Level0 to 29000 for Level4.
    for (int i = 0; i < 5; ++i) files["Level" + std::to_string(i)] = random_bytes(1000 + 7000 * i);
    for (const auto& [name, content] : files) {
      std::ofstream(served() / name, std::ios::binary) << content;
    }
    // The server's root is "www" and the files lie in "www/build", hence the "/build/" prefix in
    // the manifest's URL.
    nginx = std::make_unique<test_support::Nginx>(dir.path() / "www");
    auto v = qxbuildtool::new_version(nginx->url("/build/"), "Test build");
    for (const auto& [name, content] : files) {
      qxbuildtool::FileInfo info{sha256_hex(content), content.size()};
      // The main file has its own field in the manifest and must stay out of `bundles`, or qxbuild
      // would count it twice.
      if (name == "main.unity3d") {
        v.main_file_info = info;
      } else {
        v.bundles[name].compressed_info = info;
      }
    }
    // EXPECT and not ASSERT, because gtest's fatal assertions cannot be used in a constructor.
    EXPECT_TRUE(qxbuildtool::save_version_manifest(v, manifest()));
    EXPECT_TRUE(core::write_file_atomic(ca(), test_support::test_pki().ca_cert_pem));
    // Left empty, since the download command refuses a folder with content.
    fs::create_directories(cache());
  }

  fs::path served() const { return dir.path() / "www" / "build"; }
  fs::path manifest() const { return dir.path() / "manifest.json"; }
  fs::path ca() const { return dir.path() / "ca.pem"; }
  fs::path cache() const { return dir.path() / "cache"; }

  // Passes the test CA each time, so the child accepts the local server's certificate.
  Outcome run(const std::string& command, const fs::path& manifest_file) {
    return qxbuild({command, "--ca-file", ca().string(), manifest_file.string(), cache().string()}, dir.path());
  }

  // Declared before `nginx`, so the server is destroyed before the folder it serves from.
  TestDir dir;
  std::map<std::string, std::string> files;
  std::unique_ptr<test_support::Nginx> nginx;
};

TEST_F(QxbuildTest, DownloadsThenRepairsABuild) {
  auto d = run("download", manifest());
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_THAT(d.err, HasSubstr("[6/6]"));
  EXPECT_THAT(d.err, HasSubstr("6 files intact, 6 downloaded"));
  for (const auto& [name, content] : files) EXPECT_EQ(read_text(cache() / name), content) << name;

  // One file with wrong content and one that is absent: validate has to find both kinds of damage,
  // and the other four must pass without a download, which gives the "2 downloaded" below.
  std::ofstream(cache() / "Level2", std::ios::binary | std::ios::trunc) << "damaged";
  fs::remove(cache() / "main.unity3d");
  auto v = run("validate", manifest());
  ASSERT_EQ(v.status, 0) << v.err;
  EXPECT_THAT(v.err, HasSubstr("Level2: downloaded"));
  EXPECT_THAT(v.err, HasSubstr("main.unity3d: downloaded"));
  EXPECT_THAT(v.err, HasSubstr("6 files intact, 2 downloaded"));
  EXPECT_EQ(read_text(cache() / "Level2"), files["Level2"]);
}

TEST_F(QxbuildTest, FailuresExitWithOneAndTheirText) {
  // A file the server no longer has: the run ends with 1 and names it.
  fs::remove(served() / "Level3");
  auto d = run("download", manifest());
  EXPECT_EQ(d.status, 1);
  EXPECT_THAT(d.err, HasSubstr("qxbuild: Failed to download " + (cache() / "Level3").string() +
                                   " after 5 attempts: File missing"));

  // Validate tries the missing file again, but reports it by name and counts it instead of ending
  // with a single error as download does.
  auto v = run("validate", manifest());
  EXPECT_EQ(v.status, 1);
  EXPECT_THAT(v.err, HasSubstr("qxbuild: Level3: File missing"));
  EXPECT_THAT(v.err, HasSubstr("qxbuild: 1 of 6 files failed"));

  // The runs above left files in the cache, so download refuses the folder.
  auto again = run("download", manifest());
  EXPECT_EQ(again.status, 1);
  EXPECT_THAT(again.err, HasSubstr("qxbuild: Cache directory not empty"));

  auto missing = run("validate", dir.path() / "nothing.json");
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("No such file or directory (os error 2)"));

  // A single word fails on the number of positional arguments, before the command's name is looked
  // at.
  auto usage = qxbuild({"check"}, dir.path());
  EXPECT_EQ(usage.status, 1);
  EXPECT_THAT(usage.err, HasSubstr("usage: qxbuild"));
}

// libcurl and the libraries it brings along are loaded by the first download, not at start: a
// check of an intact build never loads them (the dynamic loader lists what it loads).
TEST_F(QxbuildTest, OnlyADownloadLoadsTheHttpLibrary) {
  // Makes the glibc loader write each file it loads to standard error, where it lands in `err`
  // beside qxbuild's own lines.
  const std::vector<std::string> trace{"LD_DEBUG=files"};
  // Calls qxbuild() directly, as the fixture's run() takes no settings. This download proves that
  // the trace would show libcurl, and it fills the cache for the check below.
  auto d = qxbuild({"download", "--ca-file", ca().string(), manifest().string(), cache().string()}, dir.path(), trace);
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_THAT(d.err, HasSubstr("file=libcurl.so.4"));
  // Without --ca-file, so run() sets up no special download client, and with an intact cache there
  // is nothing to fetch.
  auto v = qxbuild({"validate", manifest().string(), cache().string()}, dir.path(), trace);
  ASSERT_EQ(v.status, 0) << v.err;
  EXPECT_THAT(v.err, HasSubstr("6 files intact, 0 downloaded"));
  EXPECT_THAT(v.err, HasSubstr("file=libcrypto.so"));  // the trace is there
  EXPECT_THAT(v.err, ::testing::Not(HasSubstr("libcurl")));
}

}  // namespace
