#pragma once
// The log package: the launcher's logs, the logs of every kept game launch and three state files,
// packed into one ZIP file in the log-package folder and shown in the file manager.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/async.hpp"
#include "core/error.hpp"

namespace diagnostics {

struct LogSources {
  std::filesystem::path app_data_dir;
  std::filesystem::path launcher_logs_dir;
  std::filesystem::path log_packages_dir;
  std::filesystem::path unity_logs_dir;
};

// Writes "logs_{seconds}.zip" for `now` into the package folder (created when missing); a name
// already taken gets "_2", "_3", ... so no package is ever overwritten. Answers the file's path.
// Entries: the ".log" files of the launcher's log folder, "{launch}/{file}" for each file of each
// per-launch folder (with every "-t" argument's value masked), then config.json,
// launch_profiles.json and player_prefs.upp; Deflate level 6, stamped with `now` in UTC.
core::Result<std::filesystem::path> write_log_package(const LogSources& sources,
                                                      std::chrono::system_clock::time_point now);

using RevealFn = std::function<core::Status(const std::filesystem::path&)>;

// The command: writes the package, then asks `reveal` to show it. Null when it was shown, else
// the package's full path.
core::Task<core::Result<std::optional<std::string>>> create_log_package(LogSources sources, RevealFn reveal);

// Hides the value after each "-t" argument of a command line written into a log, as text
// streams through it: the next run of non-blank characters (a quoted run whole) becomes "***".
class TokenMasker {
 public:
  // The masked text of this piece; pieces may split lines and words anywhere.
  std::string feed(std::string_view piece);

 private:
  enum class State { text, after_flag, masking, masking_quoted };
  State state_ = State::text;
  std::string word_;  // the current word while it may still be "-t"
  bool word_open_ = false;
};

}  // namespace diagnostics
