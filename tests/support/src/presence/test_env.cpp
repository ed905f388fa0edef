/*
 * Gives the presence tests a fresh temporary XDG_RUNTIME_DIR, created on first use or before the
 * first test, and deleted after the last.
 */
#include "test_support/presence/test_env.hpp"

#include <stdlib.h>

#include <system_error>

namespace presence_test {
namespace {

std::filesystem::path make_runtime_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tervane-presence-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  // Set while no other thread runs: the Discord client reads the variables when it connects.
  ::setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1);
  return pattern;
}

class RuntimeDirEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { runtime_dir(); }
  void TearDown() override {
    // With an error code, a failed removal is ignored rather than thrown.
    std::error_code ec;
    std::filesystem::remove_all(runtime_dir(), ec);
  }
};

// googletest takes ownership of the environment and deletes it.
[[maybe_unused]] const auto* registered = ::testing::AddGlobalTestEnvironment(new RuntimeDirEnvironment);

}  // namespace

const std::filesystem::path& runtime_dir() {
  static const std::filesystem::path dir = make_runtime_dir();
  return dir;
}

}  // namespace presence_test
