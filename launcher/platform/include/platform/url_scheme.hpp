#pragma once
// Registers the launcher as the current user's handler of its URL schemes: a desktop entry in
// $XDG_DATA_HOME/applications and the x-scheme-handler default in $XDG_CONFIG_HOME/mimeapps.list.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/known_folders.hpp"

namespace platform {

struct SchemeRegistration {
  std::string desktop_id;                // file name of the entry, "tervane-launcher.desktop"
  std::string name;                      // shown by desktops, "Tervane Launcher"
  std::filesystem::path executable;      // started with the link as its one argument
  std::vector<std::string> schemes;      // "tervane"
};

// Whether ZRL_NO_REGISTRATION (its value, absent when unset) lets the schemes be registered:
// unset, "0" or text that is not valid UTF-8 register; any other value skips.
bool registration_enabled(const std::optional<std::string>& no_registration);

// The desktop entry's text; the program path is quoted for the Exec key.
std::string desktop_entry_text(const SchemeRegistration& reg);

// mimeapps.list with the defaults of reg's schemes set, every other line kept as it was.
std::string updated_mimeapps(std::string_view current, const SchemeRegistration& reg);

// Writes both files (each whole, by rename); creates the folders when missing.
core::Status register_url_schemes(const SchemeRegistration& reg, const KnownFolders& folders);

}  // namespace platform
