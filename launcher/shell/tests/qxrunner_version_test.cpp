/*
 * Checks how a short runner version is obtained by starting git for the submodule status and
 * cutting the first word of its output. Parsing is tried on fixed texts, then the whole path runs
 * with the real git on a throwaway repository, and last with shell scripts in git's place that
 * record how they were started or misbehave. Whatever goes wrong, the answer is "unknown" and not
 * an error.
 */
#include "shell/qxrunner_version.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "test_support/test_dir.hpp"

namespace fs = std::filesystem;

TEST(QxrunnerVersion, FirstWordCutToSevenCharacters) {
  // Leading white space is skipped, but a sign counts towards the seven: "-0123456..." gives
  // "-012345". Bytes that are not valid UTF-8 spoil the whole output, even after a good first
  // word, as in "abc \xc3".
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
  // Here the program cannot be started at all.
  EXPECT_EQ(shell::qxrunner_version({"/nonexistent/git", dir.path()}), "unknown");
  // Not a repository: git ends with a non-zero code.
  EXPECT_EQ(shell::qxrunner_version({"git", dir.path()}), "unknown");
}

namespace {

int sh(const std::string& cmd) { return std::system(("set -e; " + cmd + " >/dev/null 2>&1").c_str()); }

// A repository with one submodule, made with the real git.
fs::path repo_with_submodule(const fs::path& root) {
  const std::string r = root.string();
  // Identity and branch name are given on each command line, so the repository can be made without
  // any git settings of the user.
  const std::string id = "-c user.name=t -c user.email=t@t -c init.defaultBranch=main";
  EXPECT_EQ(sh("git " + id + " init -q '" + r + "/sub' && cd '" + r + "/sub' && echo x > f && git add f && git " + id +
               " commit -qm one"),
            0);
  // Git by default refuses to clone a submodule over the file transport, so it is allowed for this
  // one command.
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
  // Room for 40 hex digits, the newline and the closing zero.
  char buf[64] = {};
  ASSERT_TRUE(fgets(buf, sizeof buf, p));
  pclose(p);
  // The submodule was added at its only commit, so HEAD there is the commit the status shows.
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
  // Without this check the last line would also pass on a git that ignores the setting.
  ASSERT_TRUE(fs::exists(marker)) << "this git does not start the fsmonitor program on submodule status";
  // Removed so that a marker found later can only come from the call under test.
  fs::remove(marker);
  // ... with them it does not, and the version is still read.
  EXPECT_NE(shell::qxrunner_version({"git", top}), "unknown");
  EXPECT_FALSE(fs::exists(marker));
}

namespace {

// A stand-in for git: a shell script with this body.
fs::path fake_git(const fs::path& dir, const std::string& body) {
  const fs::path script = dir / "git";
  // The stream is a temporary and closes with the statement; a script still open for writing could
  // not be started.
  std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets a variable of this process's environment for one scope.
struct ScopedEnv {
  std::string name;
  ScopedEnv(std::string n, const char* value) : name(std::move(n)) { ::setenv(name.c_str(), value, 1); }
  // The variable is removed, whatever value it had before.
  ~ScopedEnv() { ::unsetenv(name.c_str()); }
};

}  // namespace

TEST(QxrunnerVersion, GitGetsTheNullDeviceNoDescriptorOfOursAndTheOverrides) {
  TestDir dir;
  // A descriptor of the launcher's without close-on-exec (such as one a library opened).
  const int ours = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  // Descriptors 0 to 2 are open in the child anyway, so only a higher one can show a leak.
  ASSERT_GE(ours, 3);
  ScopedEnv ssh("GIT_SSH_COMMAND", "touch /nonexistent/ssh");
  ScopedEnv diff("GIT_EXTERNAL_DIFF", "touch /nonexistent/diff");
  ScopedEnv prompt("GIT_TERMINAL_PROMPT", "1");
  const fs::path seen = dir.path() / "seen";
  // The script reports its standard input, whether our descriptor is open, its working folder, its
  // arguments and the GIT_ variables, sorted for a fixed order. Only the last echo goes to the
  // caller.
  const auto git = fake_git(dir.path(), "{ readlink /proc/$$/fd/0; test -e /proc/$$/fd/" + std::to_string(ours) +
                                            " && echo leaked || echo closed; pwd -P; echo \"$@\"; "
                                            "env | grep -E '^GIT_(EXTERNAL_DIFF|OPTIONAL_LOCKS|PAGER|SSH|SSH_COMMAND|"
                                            "TERMINAL_PROMPT)=' | sort; } > '" + seen.string() + "'\n"
                                            "echo ' 0123456789abcdef runner (heads/main)'");
  fs::create_directories(dir.path() / "work");
  const std::string version = shell::qxrunner_version({git.string(), dir.path() / "work"});
  ::close(ours);
  EXPECT_EQ(version, "0123456");
  // The SSH and diff variables set above must be missing from the end of this text, and the
  // prompt's 1 must have become 0.
  EXPECT_EQ(read_text(seen),
            "/dev/null\nclosed\n" + fs::canonical(dir.path() / "work").string() +
                "\n-c core.fsmonitor=false -c core.hooksPath=/dev/null -c core.pager=cat -c core.sshCommand=false "
                "-c diff.external= -c protocol.allow=never -c submodule.recurse=false --no-pager submodule status\n"
                "GIT_OPTIONAL_LOCKS=0\nGIT_PAGER=cat\nGIT_TERMINAL_PROMPT=0\n");
}

TEST(QxrunnerVersion, ASlowOrTalkativeGitIsUnknownAndEnded) {
  TestDir dir;
  // exec replaces the shell, so the process to be ended is sleep or yes itself and not a child of
  // the script. The second limit is long, which leaves the output bound room to act first.
  struct Case {
    const char* body;
    std::chrono::milliseconds limit;
  } cases[] = {
      // Past the time limit.
      {"echo ' 0123456789 runner'; exec sleep 60", std::chrono::milliseconds(300)},
      // An answer that does not end: its first word would do, but the output has a bound.
      {"echo ' 0123456789 runner'; exec yes", std::chrono::seconds(20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(shell::qxrunner_version({fake_git(dir.path(), c.body).string(), dir.path(), c.limit}), "unknown");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    // The stand-in was ended and waited for: this test has no child left.
    int status = 0;
    // With WNOHANG a child still running gives 0 and an ended one not yet waited for gives its id.
    // Only a process with no children gets -1 and ECHILD.
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}
