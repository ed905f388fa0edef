/*
 * Checks where the launcher places its per-user folders and finds its own executable, feeding the
 * folder lookup a made-up environment so the machine's own variables don't matter.
 */
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

// The lambda keeps its own copy of the map, so the lookup stays usable after the argument is gone.
// A missing name gives nullopt, while one set to "" gives an empty string; the third case below
// needs that difference.
platform::EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace

TEST(KnownFolders, XdgVariablesOrHomeDefaults) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string roaming, local;
  } cases[] = {
      {{{"HOME", "/home/ana"}}, "/home/ana/.config", "/home/ana/.local/share"},
      {{{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}}, "/cfg", "/data"},
      // Relative or empty XDG values are ignored.
      {{{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", "rel/cfg"}, {"XDG_DATA_HOME", ""}},
       "/home/ana/.config",
       "/home/ana/.local/share"},
  };
  for (auto& c : cases) {
    auto f = platform::known_folders(env_of(c.env));
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_EQ(f->roaming_app_data, c.roaming);
    EXPECT_EQ(f->local_app_data, c.local);
  }
}

TEST(KnownFolders, ExecutableAndResourceFolder) {
  auto exe = platform::executable_path();
  ASSERT_TRUE(exe) << exe.error().message;
  // Tied to the name of the test binary: renaming that target breaks this check.
  EXPECT_EQ(exe->filename(), "platform_tests");
  EXPECT_EQ(platform::shell_resource_dir().value(), exe->parent_path());
}
