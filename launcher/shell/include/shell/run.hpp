#pragma once
// The launcher's application: start-up, the event loop and the end of the process.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace shell {

class AppHandle;

// Switches that only the whole-program tests' own build of the launcher sets; the launcher itself
// always runs with none of them.
struct TestHooks {
  // An origin (scheme://host:port) the main window may also navigate to, to show that pages of
  // another origin reach no command.
  std::optional<std::string> foreign_origin;
  // Games counted as running from the start.
  int running_games = 0;
  // Runs at the end of the set-up hook.
  std::function<void(AppHandle&)> on_setup;
  // Told the items of each context menu the view offers (none: no menu was shown), and the tray
  // menu's items once it is made.
  std::function<void(const std::vector<std::string>& items)> on_context_menu;
  std::function<void(const std::vector<std::string>& items, bool right_to_left)> on_tray_menu;
};

// Builds and runs the application; returns the process's exit code.
int run(int argc, char** argv, const TestHooks& hooks = {});

}  // namespace shell
