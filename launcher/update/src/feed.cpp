/*
 * Builds the address of a channel's manifest from the environment or the build's own base, and
 * reads the version out of that file's text. Environment values pass through text_var, so one that
 * isn't valid UTF-8 counts as unset.
 */
#include "update/feed.hpp"

#include "core/json.hpp"
#include "core/json_record.hpp"
#include "core/text.hpp"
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

// The environment value when it is set and valid UTF-8.
std::optional<std::string> text_var(const platform::EnvLookup& env, const char* name) {
  auto value = env(name);
  if (!value || !core::json::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace

std::string default_feed_base() { return TERVANE_RELEASE_FEED_BASE; }

// A blank override falls back to build_base, and with neither there is no address at all. Trailing
// slashes go first, so a base ending in "feed///" ends in "feed/latest.json".
std::optional<std::string> update_manifest_url(bool prerelease, const platform::EnvLookup& env, std::string_view build_base) {
  std::string base;
  if (auto from_env = text_var(env, "TERVANE_UPDATE_BASE_URL"); from_env && !core::is_white_space_only(*from_env))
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

// Takes off a whole run of v, so "vv1.0.0" gives "1.0.0". The result still points into the
// caller's text.
std::string_view strip_v_prefix(std::string_view version) {
  while (!version.empty() && version.front() == 'v') version.remove_prefix(1);
  return version;
}

// Set to anything but "0" counts as disabled, the empty string and "false" included.
bool strict_upgrade_disabled(const platform::EnvLookup& env) {
  auto value = text_var(env, "ZRL_DISABLE_STRICT_UPGRADE");
  return value && *value != "0";
}

}  // namespace update
