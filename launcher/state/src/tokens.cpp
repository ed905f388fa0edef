/*
 * Converts the token map to and from JSON text, by way of a record whose keys are plain strings.
 * Reading turns the keys into UUIDs, and writing turns them back into text.
 */
#include "state/tokens.hpp"

#include <map>

#include "core/json_record.hpp"

namespace {

struct TokensFile {
  std::map<std::string, std::string> tokens;
};

}  // namespace

// Stands outside namespace state because a specialisation must be declared in a scope that
// encloses the template.
template <>
struct core::json::Codec<TokensFile> : core::json::RecordCodec<TokensFile> {
  static const Record<TokensFile>& record() {
    static const auto r = Record<TokensFile>("Tokens").required("tokens", &TokensFile::tokens);
    return r;
  }
};

namespace state {

core::Result<TokenMap> parse_tokens(std::string_view text) {
  auto file = core::json::from_text<TokensFile>(text);
  if (!file) return std::unexpected(file.error());
  TokenMap out;
  for (auto& [key, token] : file->tokens) {
    auto uuid = core::Uuid::parse(key);
    // One key that is no UUID fails the whole parse; no partial map is returned.
    if (!uuid) return std::unexpected(uuid.error());
    out[*uuid] = std::move(token);
  }
  return out;
}

std::string tokens_to_pretty_json(const TokenMap& tokens) {
  TokensFile file;
  // The std::map sorts by UUID text, so equal token maps give the same entry order whatever order
  // TokenMap iterates in.
  for (const auto& [uuid, token] : tokens) file.tokens[uuid.to_string()] = token;
  return core::json::to_pretty(file);
}

}  // namespace state
