/*
 * Holds one command's JSON arguments and looks values up by key, with error texts that name both
 * the key and the command. parse refuses a root that isn't an object, so find can count on one.
 * The document is shared, so copies of a CommandArgs read the same one.
 */
#include "shell/command_args.hpp"

#include <fmt/format.h>

namespace shell {

core::Error invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return core::Error(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
}

CommandArgs::CommandArgs(std::string command, std::shared_ptr<const core::json::Document> doc)
    : command_(std::move(command)), doc_(std::move(doc)) {}

core::Result<CommandArgs> CommandArgs::parse(std::string_view command, std::string_view json_text) {
  auto doc = core::json::Document::parse(json_text);
  if (!doc) return core::fail("invalid args for command `{}`: {}", command, doc.error().message);
  if (doc->root().kind() != core::json::Kind::object)
    return core::fail("invalid args for command `{}`: expected an object of arguments", command);
  return CommandArgs(std::string(command), std::make_shared<const core::json::Document>(std::move(*doc)));
}

std::optional<core::json::ValueRef> CommandArgs::find(std::string_view key) const { return doc_->root().find(key); }

core::Error CommandArgs::missing(std::string_view key) const {
  return invalid_args(key, command_, fmt::format("command {} missing required key {}", command_, key));
}

// An array is accepted as well as an object; null, numbers and strings are refused.
core::Result<RecordText> CommandArgs::record(std::string_view key, std::string_view type_name) const {
  auto v = find(key);
  if (!v) return std::unexpected(missing(key));
  if (v->kind() != core::json::Kind::object && v->kind() != core::json::Kind::array)
    return std::unexpected(invalid_args(
        key, command_,
        fmt::format("invalid type: {}, expected struct {}", core::json::ReadContext::describe(*v), type_name)));
  // Cuts the value's own source text out of the document: in {"a":[1,2]} the value of a spans
  // offsets 5 to 10, giving [1,2].
  return RecordText{std::string(doc_->text().substr(v->offset(), v->end_offset() - v->offset()))};
}

}  // namespace shell
