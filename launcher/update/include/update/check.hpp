#pragma once
// The command check_for_update: is a newer launcher published on the chosen release channel?
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/async.hpp"
#include "core/error.hpp"
#include "platform/known_folders.hpp"
#include "state/app_state.hpp"
#include "update/feed.hpp"
#include "update/updater.hpp"

namespace update {

// Whether this build is the Windows installer package: a build setting, never true on Linux.
bool built_as_installer_package();

struct UpdateMetadata {
  std::uint32_t rid = 0;
  std::shared_ptr<const PendingUpdate> update;
};

struct UpdateInfo {
  std::string version;  // the published version without its leading "v"s
  std::string url;      // the website followed by "/guide/#start"
  std::optional<UpdateMetadata> metadata;
};

struct CheckInputs {
  state::SharedState* state = nullptr;
  std::string running_version;  // the launcher's own version
  std::string website_url;
  bool installer_package = built_as_installer_package();
  ResourceTable* resources = nullptr;  // the calling window's; registers a pending update
  platform::EnvLookup env = platform::process_env;
  std::string feed_base = default_feed_base();  // the build's release feed; empty: none
};

// Null when nothing is offered (without a request when there is no release feed); an error text
// on the failures of the feed and the versions.
core::Task<core::Result<std::optional<UpdateInfo>>> check_for_update(CheckInputs in);

// The reply: null, or {"version","url","self_update","metadata"} with metadata
// {"rid","currentVersion","version","date","body","rawJson"} or null.
std::string update_info_json(const std::optional<UpdateInfo>& info);

}  // namespace update
