#pragma once
// The user's folders and the running program, as the launcher finds them on this system. On Linux
// the roaming application-data folder is the XDG configuration folder and the local one the XDG
// data folder.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace platform {

using EnvLookup = std::function<std::optional<std::string>(const char*)>;

// The process environment.
std::optional<std::string> process_env(const char* name);

struct KnownFolders {
  std::filesystem::path roaming_app_data;  // $XDG_CONFIG_HOME, default ~/.config
  std::filesystem::path local_app_data;    // $XDG_DATA_HOME, default ~/.local/share
};

// Fails when neither the XDG variable nor a home folder gives an absolute path.
core::Result<KnownFolders> known_folders(const EnvLookup& env = process_env);

// The running executable's full path.
core::Result<std::filesystem::path> executable_path();

// The shell's resource folder: what ships with the launcher lies beside the executable.
core::Result<std::filesystem::path> shell_resource_dir();

}  // namespace platform
