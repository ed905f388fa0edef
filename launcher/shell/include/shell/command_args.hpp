#pragma once
// The JSON object of a command's arguments and the typed reads of its keys. Every failure is the
// dispatcher's text "invalid args `{key}` for command `{cmd}`: {reason}".
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/uuid.hpp"

namespace shell {

// A record argument (`Config`, `FlatServer`, ...) as compact JSON text, for its subsystem's reader.
struct RecordText {
  std::string json;
};

class CommandArgs {
 public:
  // The message's argument object; anything but a JSON object fails.
  static core::Result<CommandArgs> parse(std::string_view command, std::string_view json_text);

  const std::string& command() const { return command_; }

  core::Result<core::Uuid> uuid(std::string_view key) const;
  core::Result<std::optional<core::Uuid>> optional_uuid(std::string_view key) const;
  core::Result<std::string> text(std::string_view key) const;
  core::Result<std::optional<std::string>> optional_text(std::string_view key) const;
  core::Result<bool> flag(std::string_view key) const;
  core::Result<std::vector<core::Uuid>> uuid_list(std::string_view key) const;
  // type_name is the record's name in the reader's texts ("Config" gives "expected struct Config").
  core::Result<RecordText> record(std::string_view key, std::string_view type_name) const;

  struct Impl;

 private:
  CommandArgs(std::string command, std::shared_ptr<const Impl> impl);
  std::string command_;
  std::shared_ptr<const Impl> impl_;
};

// The invalid-argument text, for readers outside this class (a record reader's own failure).
core::Error invalid_args(std::string_view key, std::string_view command, std::string_view reason);

}  // namespace shell
