// The launcher as the whole-program tests run it when they need one of the test switches; the
// switches come from the environment of this program only.
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/run.hpp"

namespace {

// Sends each of the launcher's four events every 100 ms from the runtime's threads, with the
// payload given, until the runtime stops.
core::Task<void> emit_events(shell::AppHandle& app, std::string payload) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    for (const char* event : {"alert", "cache_progress", "game_files_done", "activation_pending"})
      (void)app.emit(event, payload);
    timer.expires_after(std::chrono::milliseconds(100));
    co_await timer.async_wait(core::use_task);
  }
}

// One line on standard error per menu: "MENU_NAME: item|item".
void print_menu(const char* name, const std::vector<std::string>& items) {
  std::string line = std::string(name) + ":";
  for (std::size_t i = 0; i < items.size(); ++i) line += (i ? "|" : " ") + items[i];
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  shell::TestHooks hooks;
  if (const char* origin = std::getenv("TERVANE_TEST_FOREIGN_ORIGIN")) hooks.foreign_origin = origin;
  if (const char* games = std::getenv("TERVANE_TEST_RUNNING_GAMES")) hooks.running_games = std::atoi(games);
  if (const char* payload = std::getenv("TERVANE_TEST_EMIT")) {
    hooks.on_setup = [payload = std::string(payload)](shell::AppHandle& app) {
      boost::asio::co_spawn(app.executor(), emit_events(app, payload), boost::asio::detached);
    };
  }
  if (std::getenv("TERVANE_TEST_MENUS")) {
    hooks.on_context_menu = [](const std::vector<std::string>& items) { print_menu("context menu", items); };
    hooks.on_tray_menu = [](const std::vector<std::string>& items, bool rtl) {
      print_menu(rtl ? "tray menu, right to left" : "tray menu, left to right", items);
    };
  }
  return shell::run(argc, argv, hooks);
}
