#pragma once
// The JSON object of a command's arguments and the typed reads of its keys. Every failure is the
// dispatcher's text "invalid args `{key}` for command `{cmd}`: {reason}", the reason being the
// JSON reader's own text (value mode: no positions).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "core/uuid.hpp"

namespace shell {

// A record argument whose reader is not in the tree yet, as its compact JSON text.
struct RecordText {
  std::string json;
};

// The invalid-argument text, for readers outside this class.
core::Error invalid_args(std::string_view key, std::string_view command, std::string_view reason);

class CommandArgs {
 public:
  // The message's argument object; anything but a JSON object fails.
  static core::Result<CommandArgs> parse(std::string_view command, std::string_view json_text);

  const std::string& command() const { return command_; }

  // A required key read as T with its JSON form (any type with a core::json::Codec).
  template <core::json::Readable T>
  core::Result<T> get(std::string_view key) const {
    auto v = find(key);
    if (!v) return std::unexpected(missing(key));
    auto r = core::json::from_value<T>(*v);
    if (!r) return std::unexpected(invalid_args(key, command_, r.error().message));
    return r;
  }

  // An optional key: missing and null both give absent.
  template <core::json::Readable T>
  core::Result<std::optional<T>> optional(std::string_view key) const {
    auto v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    auto r = core::json::from_value<T>(*v);
    if (!r) return std::unexpected(invalid_args(key, command_, r.error().message));
    return std::optional<T>(std::move(*r));
  }

  core::Result<core::Uuid> uuid(std::string_view key) const { return get<core::Uuid>(key); }
  core::Result<std::optional<core::Uuid>> optional_uuid(std::string_view key) const { return optional<core::Uuid>(key); }
  core::Result<std::string> text(std::string_view key) const { return get<std::string>(key); }
  core::Result<std::optional<std::string>> optional_text(std::string_view key) const {
    return optional<std::string>(key);
  }
  core::Result<bool> flag(std::string_view key) const { return get<bool>(key); }
  core::Result<std::vector<core::Uuid>> uuid_list(std::string_view key) const {
    return get<std::vector<core::Uuid>>(key);
  }
  // A record (object or array form) for a subsystem whose reader has not landed; type_name as in
  // "expected struct Config".
  core::Result<RecordText> record(std::string_view key, std::string_view type_name) const;

 private:
  CommandArgs(std::string command, std::shared_ptr<const core::json::Document> doc);
  std::optional<core::json::ValueRef> find(std::string_view key) const;
  core::Error missing(std::string_view key) const;

  std::string command_;
  std::shared_ptr<const core::json::Document> doc_;
};

}  // namespace shell
