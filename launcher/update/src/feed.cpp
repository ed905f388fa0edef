#include "update/feed.hpp"

#include "core/json.hpp"
#include "core/json_record.hpp"
#include "update/build_config.hpp"

template <>
struct core::json::Codec<update::ChannelManifest> : core::json::RecordCodec<update::ChannelManifest> {
  static const Record<update::ChannelManifest>& record() {
    static const auto r = Record<update::ChannelManifest>("ChannelManifest").required("version", &update::ChannelManifest::version);
    return r;
  }
};

namespace update {
namespace {

// Unicode's White_Space characters, not ASCII's alone: a value of no-break spaces is as blank
// as one of blanks.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// `s` is valid UTF-8 (text_var checked it).
bool is_blank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? lead : lead & (0x7F >> len);
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (!is_white_space(c)) return false;
    i += len;
  }
  return true;
}

// The environment value when it is set and valid UTF-8.
std::optional<std::string> text_var(const platform::EnvLookup& env, const char* name) {
  auto value = env(name);
  if (!value || !core::json::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace

std::string default_feed_base() { return TERVANE_RELEASE_FEED_BASE; }

std::optional<std::string> update_manifest_url(bool prerelease, const platform::EnvLookup& env, std::string_view build_base) {
  std::string base;
  if (auto from_env = text_var(env, "TERVANE_UPDATE_BASE_URL"); from_env && !is_blank(*from_env))
    base = std::move(*from_env);
  else if (!build_base.empty())
    base = build_base;
  else
    return std::nullopt;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + (prerelease ? "/latest-beta.json" : "/latest.json");
}

core::Result<ChannelManifest> parse_channel_manifest(std::string_view text) {
  return core::json::from_text<ChannelManifest>(text);
}

std::string_view strip_v_prefix(std::string_view version) {
  while (!version.empty() && version.front() == 'v') version.remove_prefix(1);
  return version;
}

bool strict_upgrade_disabled(const platform::EnvLookup& env) {
  auto value = text_var(env, "ZRL_DISABLE_STRICT_UPGRADE");
  return value && *value != "0";
}

}  // namespace update
