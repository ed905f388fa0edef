#include "shell/qxrunner_version.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "test_support/test_dir.hpp"

namespace fs = std::filesystem;

TEST(QxrunnerVersion, FirstWordCutToSevenCharacters) {
  struct Case {
    std::string_view output, version;
  } cases[] = {
      {" 0123456789abcdef0123456789abcdef01234567 runner (heads/main)\n", "0123456"},
      {"-0123456789abcdef0123456789abcdef01234567 runner\n", "-012345"},
      {"+abc runner", "+abc"},
      {"\t\n  abcdefghij", "abcdefg"},
      {"ééééééééé x", "ééééééé"},  // characters, not bytes
      {"", "unknown"},
      {"   \n\t", "unknown"},
      {"\xff\xfe abc", "unknown"},
      {"abc \xc3", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::short_version_from_status(c.output), c.version) << c.output;
}

TEST(QxrunnerVersion, AnyFailureIsUnknown) {
  TestDir dir;
  EXPECT_EQ(shell::qxrunner_version({"/nonexistent/git", dir.path()}), "unknown");
  // Not a repository: git ends with a non-zero code.
  EXPECT_EQ(shell::qxrunner_version({"git", dir.path()}), "unknown");
}

namespace {

int sh(const std::string& cmd) { return std::system(("set -e; " + cmd + " >/dev/null 2>&1").c_str()); }

// A repository with one submodule, made with the real git.
fs::path repo_with_submodule(const fs::path& root) {
  const std::string r = root.string();
  const std::string id = "-c user.name=t -c user.email=t@t -c init.defaultBranch=main";
  EXPECT_EQ(sh("git " + id + " init -q '" + r + "/sub' && cd '" + r + "/sub' && echo x > f && git add f && git " + id +
               " commit -qm one"),
            0);
  EXPECT_EQ(sh("git " + id + " init -q '" + r + "/top' && cd '" + r + "/top' && git " + id +
               " -c protocol.file.allow=always submodule -q add '" + r + "/sub' runner && git " + id +
               " commit -qm two"),
            0);
  return root / "top";
}

}  // namespace

TEST(QxrunnerVersion, ReadsTheSubmoduleCommit) {
  TestDir dir;
  auto top = repo_with_submodule(dir.path());
  FILE* p = popen(("cd '" + (dir.path() / "sub").string() + "' && git rev-parse HEAD").c_str(), "r");
  ASSERT_TRUE(p);
  char buf[64] = {};
  ASSERT_TRUE(fgets(buf, sizeof buf, p));
  pclose(p);
  EXPECT_EQ(shell::qxrunner_version({"git", top}), std::string(buf, 7));
}

TEST(QxrunnerVersion, RepositorySettingsStartNoProgram) {
  TestDir dir;
  auto top = repo_with_submodule(dir.path());
  const fs::path marker = dir.path() / "ran";
  const fs::path hook = dir.path() / "hook.sh";
  std::ofstream(hook) << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
  fs::permissions(hook, fs::perms::owner_all);
  ASSERT_EQ(sh("cd '" + top.string() + "' && git config core.fsmonitor '" + hook.string() + "'"), 0);
  // Without the overrides git does start the repository's program ...
  sh("cd '" + top.string() + "' && git submodule status");
  ASSERT_TRUE(fs::exists(marker)) << "this git does not start the fsmonitor program on submodule status";
  fs::remove(marker);
  // ... with them it does not, and the version is still read.
  EXPECT_NE(shell::qxrunner_version({"git", top}), "unknown");
  EXPECT_FALSE(fs::exists(marker));
}
