/*
 * Decides whether a newer launcher is published and turns the answer into JSON for the pages. The
 * check compares the running version with the one in the channel's manifest, and an installer
 * build then asks the updater for a pending update and registers it in the window's table. An
 * empty reply means there is nothing to offer, while errors are kept for unreadable versions and
 * failed requests. Once a newer version is known, trouble with self-updating only costs the
 * metadata.
 */
#include "update/check.hpp"

#include "api/client.hpp"
#include "core/http.hpp"
#include "core/json_writer.hpp"
#include "core/log.hpp"
#include "update/build_config.hpp"
#include "update/feed.hpp"
#include "update/semver.hpp"

namespace update {
namespace {

constinit core::log::Target kGravlinLog{"gravlin"};

}  // namespace

bool built_as_installer_package() {
#ifdef _WIN32
  return TERVANE_INSTALLER_PACKAGE;
#else
  return false;
#endif
}

// The inputs are taken by value so that they live in the coroutine across its suspensions. What
// the pointers refer to must outlive the task; state is required, resources may be null.
core::Task<core::Result<std::optional<UpdateInfo>>> check_for_update(CheckInputs in) {
  using Reply = std::optional<UpdateInfo>;
  kGravlinLog->debug("check_for_update");
  auto running = parse_semver(in.running_version);
  if (!running) co_return std::unexpected(running.error());

  bool prerelease = false;
  {
    // The block releases the state lock before the network request, which could otherwise hold up
    // everyone else who needs the state.
    auto st = co_await in.state->lock();
    prerelease = st->config.launcher.release_channel == state::ReleaseChannel::prerelease;
  }
  const auto feed = update_manifest_url(prerelease, in.env, in.feed_base);
  if (!feed) {
    kGravlinLog->debug("No release feed in this build: no update to look for");
    co_return Reply();
  }
  const std::string& url = *feed;

  core::http::Request request(core::http::Method::get, url);
  request.max_body_bytes = release_manifest_cap;
  auto response = co_await core::http::shared_client().send(std::move(request));
  if (!response) co_return std::unexpected(response.error());
  // A channel without a manifest is an ordinary case, so it is answered like "no update" and not
  // as a failure.
  if (response->status == 404) {
    kGravlinLog->info("No launcher release channel at {} yet", url);
    co_return Reply();
  }
  if (!response->ok()) co_return core::fail("{} ({})", api::status_text(response->status), url);

  auto manifest = parse_channel_manifest(api::body_text(*response));
  if (!manifest) co_return std::unexpected(manifest.error());
  const std::string version(strip_v_prefix(manifest->version));
  auto published = parse_semver(version);
  if (!published) co_return std::unexpected(published.error());
  kGravlinLog->debug("Latest published version is {}", version);

  // With 1.2.0 running, a published 1.2.0 or 1.1.0 ends here unless strict upgrading is disabled;
  // then it is offered as well.
  if (!(*published > *running) && !strict_upgrade_disabled(in.env)) co_return Reply();

  UpdateInfo info{version, in.website_url + "/guide/#start", std::nullopt};
  if (!in.installer_package) co_return Reply(std::move(info));

  // Named, not a temporary: g++ 12 destroys an aggregate temporary of a co_await twice.
  UpdaterConfig config;
  config.current_version = in.running_version;
  // Fetches the same manifest again, this time for the download of this platform. It applies its
  // own "newer" test, so an equal or older version let through above gets no metadata.
  auto found = co_await check_release(url, std::move(config));
  if (!found) {
    kGravlinLog->warn("Can't self-update to {}: {}", version, found.error().message);
    co_return Reply(std::move(info));
  }
  if (!*found || !in.resources) co_return Reply(std::move(info));
  auto pending = std::make_shared<const PendingUpdate>(std::move(**found));
  // The table and the reply share one object, and the id lets a later call find it again.
  const std::uint32_t rid = in.resources->add(pending);
  info.metadata = UpdateMetadata{rid, std::move(pending)};
  co_return Reply(std::move(info));
}

std::string update_info_json(const std::optional<UpdateInfo>& info) {
  if (!info) return "null";
  core::json::Writer w;
  auto optional_text = [&](const std::optional<std::string>& s) {
    if (s) w.write_string(*s);
    else w.write_null();
  };
  w.begin_object();
  w.key("version");
  w.write_string(info->version);
  w.key("url");
  w.write_string(info->url);
  w.key("self_update");
  // True exactly when an update was registered, so the pages can rely on metadata being an object
  // then.
  w.write_bool(info->metadata.has_value());
  w.key("metadata");
  if (!info->metadata) {
    w.write_null();
  } else {
    const PendingUpdate& u = *info->metadata->update;
    w.begin_object();
    w.key("rid");
    w.write_unsigned(info->metadata->rid);
    w.key("currentVersion");
    w.write_string(u.current_version);
    w.key("version");
    w.write_string(u.version);
    w.key("date");
    optional_text(u.date);
    w.key("body");
    optional_text(u.body);
    w.key("rawJson");
    // Writes the parsed manifest in full, including keys the launcher itself does not read.
    if (u.raw) w.write_value(u.raw->root());
    else w.write_null();
    w.end_object();
  }
  w.end_object();
  return w.take();
}

}  // namespace update
