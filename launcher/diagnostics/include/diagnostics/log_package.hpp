#pragma once
// The log package: the launcher's logs, the logs of every kept game launch and three state files,
// packed into one ZIP file in the log-package folder and shown in the file manager.
#include <chrono>
#include <cstdint>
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
// streams through it, in the forms a program may print its arguments in: -t value, "-t" "value",
// ['-t', 'value'], ["-t","value"], -t=value and "-t=value", the value on the same line or on a
// following one. The value (a quoted run whole, backslash escapes included) becomes "***".
class TokenMasker {
 public:
  // The masked text of this piece; pieces may split lines and words anywhere.
  std::string feed(std::string_view piece);

 private:
  enum class State { text, after_flag, masking, quoted, escaped, tail };
  void start_value(char c, std::string& out);
  State state_ = State::text;
  std::string word_;        // the start of the current word, while it may still be a flag
  bool word_long_ = false;  // the word has grown past any flag form
  char quote_ = 0;          // the quote that ends the quoted run being masked
  bool quote_ends_value_ = false;  // "-t=...": the closing quote is the argument's own, shown
};

namespace detail {

// A package source opened for reading. The descriptor is open whenever this is returned (the
// caller closes it); kind_error says why it is not to be read: not a regular file, or its type
// could not be told.
struct OpenedSource {
  int fd = -1;
  std::uint64_t size = 0;  // as it was when opened
  std::optional<core::Error> kind_error;
};
// Opens without blocking, whatever the path is by then; the failure's text when it can't be opened.
core::Result<OpenedSource> open_regular_file(const std::filesystem::path& path);

}  // namespace detail

}  // namespace diagnostics
