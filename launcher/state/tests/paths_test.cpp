/*
 * Checks how folder roots become the launcher's paths, using a temporary directory in place of the
 * user's real folders. Files are laid out first and resolve_app_statics is called afterwards,
 * because its choice of resource folder depends on what is on disk at that moment. The last test
 * covers the process-wide value, which must be set once, and before it is read.
 */
#include "state/paths.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support/test_dir.hpp"

namespace fs = std::filesystem;
using state::AppStatics;
using state::PathRoots;

namespace {

// The directory member has to stay first: members are initialized in declaration order, and the
// paths after it are built from it. They are only computed, so a test creates the folders it
// needs.
struct Roots {
  TestDir dir;
  fs::path roaming = dir.path() / "roaming";
  fs::path local = dir.path() / "local";
  fs::path resources = dir.path() / "resources";
  fs::path exe = dir.path() / "bin" / "tervane_launcher";

  PathRoots roots() const { return PathRoots{{roaming, local}, resources, exe}; }
  void touch(const fs::path& p) const {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete when the
    // call returns.
    std::ofstream(p) << "x";
  }
};

}  // namespace

TEST(AppStatics, EveryFieldFromItsRoot) {
  Roots r;
  auto s = state::resolve_app_statics({}, r.roots()).value();
  const fs::path app = r.roaming / "TervaneLauncher", local = r.local / "TervaneLauncher";
  std::pair<fs::path, fs::path> table[] = {
      {s.app_data_dir, app},
      {s.launcher_logs_dir, local / "logs"},
      {s.log_packages_dir, local / "log_packages"},
      {s.unity_logs_dir, local / "unity_logs"},
      {s.qx_cache_dir, local / "qxcache"},
      {s.offline_cache_dir, local / "offline_cache"},
      {s.compat_data_dir, local / "compat_data"},
      {s.fallback_qxrunner_log_path, app / "qxrunner.log"},
      {s.player_prefs_path, app / "player_prefs.upp"},
      {s.reshade_dir, local / "reshade"},
  };
  for (auto& [got, want] : table) EXPECT_EQ(got, want);
  EXPECT_EQ(s.version, "0.9.1");
  // Resolving creates nothing.
  EXPECT_FALSE(fs::exists(r.roaming));
  EXPECT_FALSE(fs::exists(r.local));
}

TEST(AppStatics, ResourceFolderKeptOnlyWhenItHoldsThe32BitRunner) {
  struct Case {
    std::vector<std::string> resource_files;
    bool exe_folder_has_runner;
    bool keeps_resources;
  } cases[] = {
      {{"qxrunner.exe"}, false, true},    // the 64-bit runner is not needed
      {{"qxrunner64.exe"}, true, false},  // only qxrunner.exe counts
      {{}, false, false},                 // fallback even when the executable's folder lacks it too
  };
  for (auto& c : cases) {
    Roots r;
    // Created in every case, so a fallback is caused by the absent runner and not by an absent
    // folder.
    fs::create_directories(r.resources);
    for (auto& f : c.resource_files) r.touch(r.resources / f);
    if (c.exe_folder_has_runner) r.touch(r.exe.parent_path() / "qxrunner.exe");
    auto s = state::resolve_app_statics({}, r.roots()).value();
    EXPECT_EQ(s.resource_dir, c.keeps_resources ? r.resources : r.exe.parent_path());
  }
}

TEST(AppStatics, UnreadableResourceFolderFallsBackAndParentlessExecutableFails) {
  Roots r;
  fs::create_directories(r.resources);
  r.touch(r.resources / "qxrunner.exe");
  if (::geteuid() != 0) {  // root reads through permissions
    fs::permissions(r.resources, fs::perms::none);
    auto s = state::resolve_app_statics({}, r.roots()).value();
    // Restored before the check, so that a failed expectation does not leave the folder locked.
    fs::permissions(r.resources, fs::perms::owner_all);
    EXPECT_EQ(s.resource_dir, r.exe.parent_path());
  }
  PathRoots bad = r.roots();
  // A folder that does not exist forces the fallback to the executable's folder. The bare file
  // name set next has an empty parent path, so nothing is left to fall back to and an error is
  // expected.
  bad.shell_resource_dir = r.dir.path() / "nothing-here";
  bad.executable_path = "tervane_launcher";
  EXPECT_FALSE(state::resolve_app_statics({}, bad));
}

TEST(AppStatics, DebugFormListsEveryFieldInOrder) {
  Roots r;
  auto text = state::debug_form(state::resolve_app_statics({}, r.roots()).value());
  const char* fields[] = {"version", "app_data_dir", "resource_dir", "launcher_logs_dir", "log_packages_dir",
                          "unity_logs_dir", "qx_cache_dir", "offline_cache_dir", "compat_data_dir",
                          "fallback_qxrunner_log_path", "player_prefs_path", "reshade_dir"};
  EXPECT_TRUE(text.starts_with("AppStatics {"));
  std::size_t pos = 0;
  for (auto f : fields) {
    // Each search starts at the previous match, which enforces the order: a field printed too
    // early is not found. The indent and the colon keep a name inside some path from matching.
    auto at = text.find(std::string("    ") + f + ": ", pos);
    ASSERT_NE(at, std::string::npos) << f;
    pos = at;
  }
}

TEST(RoamingAppDataDir, ParentOfTheAppDataFolderJoinedWithTheRelativePath) {
  EXPECT_EQ(state::roaming_app_data_dir("/home/ann/.config/TervaneLauncher", "Unity/WebPlayer/Prefs"),
            fs::path("/home/ann/.config/Unity/WebPlayer/Prefs"));
}

TEST(AppStaticsDeathTest, ReadBeforeSetAndSetTwiceEndTheProcess) {
  // In this style the child process runs the test binary afresh, so threads started by other tests
  // do not matter. Each death statement runs in its own child, so a value set there never reaches
  // the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(state::app_statics(), "read before it was set");
  EXPECT_DEATH(
      {
        state::init_app_statics({});
        state::init_app_statics({});
      },
      "set twice");
}
