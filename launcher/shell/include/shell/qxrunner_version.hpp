#pragma once
// The game runner's short version, taken from `git submodule status` in the working folder.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace shell {

struct GitQuery {
  std::string git = "git";                  // program, looked up on the search path
  std::filesystem::path working_dir = ".";  // where the launcher runs
  std::chrono::milliseconds time_limit{3000};
};

// The first word of the output cut to seven characters; "unknown" when there is none or the
// output is not UTF-8.
std::string short_version_from_status(std::string_view output);

// Runs git directly (no shell), with the repository settings that can start programs turned off,
// its input on the null device, no descriptor of the launcher's but the three standard ones, its
// output read up to a bound and a time limit; any failure answers "unknown".
std::string qxrunner_version(const GitQuery& query = {});

}  // namespace shell
