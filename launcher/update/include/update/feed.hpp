#pragma once
// The release feed: where the channel's release manifest lives and the part of it the launcher
// reads itself (the version).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/known_folders.hpp"

namespace update {

// The most a release manifest (the channel file) may be; a larger answer fails the check.
inline constexpr std::uint64_t release_manifest_cap = 1ull << 20;

// The feed's base when TERVANE_UPDATE_BASE_URL does not name one: a build setting, empty by
// default (such a build has no release feed).
std::string default_feed_base();

// TERVANE_UPDATE_BASE_URL when set, valid UTF-8 and not blank, else the build's base; every
// trailing "/" removed; then "/latest-beta.json" for the pre-release channel or "/latest.json".
// Nothing when neither names a base: there is no feed to ask.
std::optional<std::string> update_manifest_url(bool prerelease, const platform::EnvLookup& env = platform::process_env,
                                               std::string_view build_base = default_feed_base());

struct ChannelManifest {
  std::string version;
};

// The document as ChannelManifest (also as a one-element array); other keys are ignored.
core::Result<ChannelManifest> parse_channel_manifest(std::string_view text);

// The published version text with every leading "v" removed.
std::string_view strip_v_prefix(std::string_view version);

// ZRL_DISABLE_STRICT_UPGRADE counts as set when it exists, is valid UTF-8 and is not exactly "0".
bool strict_upgrade_disabled(const platform::EnvLookup& env = platform::process_env);

}  // namespace update
