/*
 * Finds folders through a replaceable environment lookup, with the password database as the
 * fallback for the home folder, and finds the executable through /proc. The home folder is looked
 * up only when an XDG variable gives no absolute path, so with both set known_folders succeeds
 * without one.
 */
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform {
namespace fs = std::filesystem;

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

namespace {

// An empty or relative HOME counts as unset and falls through to the password entry of the real
// user id.
core::Result<fs::path> home_dir(const EnvLookup& env) {
  if (auto h = env("HOME"); h && !h->empty() && fs::path(*h).is_absolute()) return fs::path(*h);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with found null, so both are checked. pw_dir points into buf,
  // so it is copied into a path before buf goes.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      fs::path(found->pw_dir).is_absolute())
    return fs::path(found->pw_dir);
  return core::fail("could not find the home folder");
}

// An XDG folder: the variable when it holds an absolute path (relative ones are ignored, as XDG
// asks), else the home folder joined with the fallback.
core::Result<fs::path> xdg_dir(const EnvLookup& env, const char* var, const char* fallback) {
  if (auto v = env(var); v && !v->empty() && fs::path(*v).is_absolute()) return fs::path(*v);
  auto home = home_dir(env);
  if (!home) return std::unexpected(home.error());
  // With home /home/u, ".local/share" gives /home/u/.local/share.
  return *home / fallback;
}

}  // namespace

core::Result<KnownFolders> known_folders(const EnvLookup& env) {
  auto roaming = xdg_dir(env, "XDG_CONFIG_HOME", ".config");
  if (!roaming) return std::unexpected(roaming.error());
  auto local = xdg_dir(env, "XDG_DATA_HOME", ".local/share");
  if (!local) return std::unexpected(local.error());
  return KnownFolders{*roaming, *local};
}

core::Result<fs::path> executable_path() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return core::fail("could not find the running executable: {}", ec.message());
  return p;
}

core::Result<fs::path> shell_resource_dir() {
  auto exe = executable_path();
  if (!exe) return std::unexpected(exe.error());
  if (!exe->has_parent_path()) return core::fail("the executable has no parent folder");
  return exe->parent_path();
}

}  // namespace platform
