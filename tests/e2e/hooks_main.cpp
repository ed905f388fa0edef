// The launcher as the whole-program tests run it when they need one of the test switches; the
// switches come from the environment of this program only.
#include <cstdlib>
#include <string>

#include "shell/run.hpp"

int main(int argc, char** argv) {
  shell::TestHooks hooks;
  if (const char* origin = std::getenv("TERVANE_TEST_FOREIGN_ORIGIN")) hooks.foreign_origin = origin;
  if (const char* games = std::getenv("TERVANE_TEST_RUNNING_GAMES")) hooks.running_games = std::atoi(games);
  return shell::run(argc, argv, hooks);
}
