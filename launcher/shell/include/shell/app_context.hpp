#pragma once
// The fixed description of the launcher as a desktop application: identity, its one window, the
// deep-link schemes, the permission table and the embedded pages. Built once at start-up.
#include <string>
#include <vector>

#include "shell/embedded_assets.hpp"
#include "shell/permissions.hpp"

namespace shell {

struct WindowConfig {
  std::string label = "main";
  std::string page = "index.html";
  std::string title = "Tervane Launcher";
  int width = 1280;  // inner size, logical pixels
  int height = 720;
  int min_width = 854;
  int min_height = 480;
  bool visible = false;  // the home page shows it
  bool centered = true;
};

struct AppContext {
  AppContext(PermissionTable table, EmbeddedAssets pages) : permissions(std::move(table)), assets(std::move(pages)) {}

  std::string product_name = "Tervane Launcher";
  std::string identifier = "TervaneLauncher";
  std::string main_binary_name = "TervaneLauncher";
  std::string package_name = "tervane-launcher";
  std::string version = "0.9.1";
  WindowConfig main_window;
  std::vector<std::string> deep_link_schemes{"tervane"};
  std::string updater_install_mode = "quiet";
  PermissionTable permissions;
  EmbeddedAssets assets;
};

// Takes the page set; fails (throws) only on a broken build.
AppContext build_app_context(EmbeddedAssets assets);

}  // namespace shell
