#pragma once
// A process to start: program, arguments, environment settings on top of the launcher's own
// environment, working folder and the three standard streams.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace launch {

struct EnvSetting {
  std::string name;
  std::string value;
  bool operator==(const EnvSetting&) const = default;
};

// Environment settings as the runner's home platform compares them: names match without regard to
// (ASCII) case, the list stays in ascending case-insensitive name order, and setting a name again
// replaces the value but keeps the first spelling of the name.
class EnvSettings {
 public:
  void set(std::string name, std::string value);
  // The value of a name, compared without regard to case; null when it is not set.
  const std::string* find(std::string_view name) const;
  const std::vector<EnvSetting>& list() const { return list_; }
  bool empty() const { return list_.empty(); }
  bool operator==(const EnvSettings&) const = default;

 private:
  std::vector<EnvSetting> list_;
};

// Where a standard stream of a started process goes: the launcher's own stream, the null device,
// or an open file (shared by copies of the command, closed with the last of them).
class Stdio {
 public:
  static Stdio inherit() { return Stdio(Kind::inherit, nullptr); }
  static Stdio null() { return Stdio(Kind::null, nullptr); }
  // Creates the file, or empties it, for writing. Errors carry the OS text.
  static core::Result<Stdio> create_file(const std::filesystem::path& path);
  // An open descriptor (a pipe's end), owned from now on: closed with the last copy.
  static Stdio adopt(int fd);

  bool is_inherit() const { return kind_ == Kind::inherit; }
  bool is_null() const { return kind_ == Kind::null; }
  // The open file's descriptor, or -1 for the other two kinds.
  int fd() const;

 private:
  enum class Kind { inherit, null, file };
  struct File;
  Stdio(Kind kind, std::shared_ptr<const File> file) : kind_(kind), file_(std::move(file)) {}
  Kind kind_;
  std::shared_ptr<const File> file_;
};

struct ProcessCommand {
  std::string program;  // a path, or a bare name looked up in the search path
  std::vector<std::string> arguments;
  EnvSettings env;
  // Names taken out of the launcher's environment (exact names) before the settings go on top.
  std::vector<std::string> env_removed;
  std::optional<std::filesystem::path> working_dir;  // none: the launcher's own
  Stdio stdin_target = Stdio::null();
  Stdio stdout_target = Stdio::inherit();
  Stdio stderr_target = Stdio::inherit();
};

}  // namespace launch
