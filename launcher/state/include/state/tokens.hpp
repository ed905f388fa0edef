#pragma once
// Saved session tokens: server identifier -> token, the content of tokens.json.
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error.hpp"
#include "core/uuid.hpp"

namespace state {

using TokenMap = std::unordered_map<core::Uuid, std::string>;

// {"tokens": {uuid: token}}; the map may also come as a one-element array. Keys are server UUIDs in
// any text form.
core::Result<TokenMap> parse_tokens(std::string_view text);

// The file form, pretty-printed, UUIDs as 36 lower-case characters.
std::string tokens_to_pretty_json(const TokenMap& tokens);

}  // namespace state
