/*
 * Commands that tell the front-end about a game server: its description, announcements, player
 * count and versions, and whether a URL answers. The commands for a known server copy its endpoint
 * out of the shared state under the lock, release the lock and only then go to the network.
 * get_versions_for_server also downloads manifests the registry lacks, saves them to disk and
 * takes the lock a second time to add them. Replies are JSON texts.
 */
#include <algorithm>
#include <unordered_set>
#include <vector>

#include "api/client.hpp"
#include "api/commands.hpp"
#include "core/json_writer.hpp"
#include "core/log.hpp"
#include "state/versions.hpp"

namespace api {
namespace {

constinit core::log::Target kGravlinLog{"gravlin"};

std::string json_string(std::string_view text) {
  std::string out;
  core::json::append_quoted(out, text);
  return out;
}

// The endpoint of the server, copied out under the lock; the lock is gone when this returns.
core::Task<core::Result<std::string>> info_endpoint(state::SharedState& shared, core::Uuid server) {
  auto s = co_await shared.lock();
  co_return endpoint_for_server(*s, server, LookupErrors::info);
}

}  // namespace

core::Task<CommandReply> get_info_for_server(state::SharedState& shared, core::Uuid server) {
  kGravlinLog->debug("get_info_for_server {}", server);
  auto endpoint = co_await info_endpoint(shared, server);
  if (!endpoint) co_return std::unexpected(endpoint.error());
  auto info = co_await fetch_server_info(std::move(*endpoint));
  if (!info) co_return std::unexpected(info.error());
  // Written from the parsed record and not from the server's own text, so a malformed description
  // ends as an error and does not reach the front-end.
  co_return info_response_to_json(*info);
}

core::Task<CommandReply> get_announcements_for_server(state::SharedState& shared, core::Uuid server) {
  kGravlinLog->debug("get_announcements_for_server {}", server);
  auto endpoint = co_await info_endpoint(shared, server);
  if (!endpoint) co_return std::unexpected(endpoint.error());
  std::string url = api_url(*endpoint, "/announcements.md");
  auto text = co_await fetch_text(std::move(url), announcements_body_cap);
  if (!text) co_return std::unexpected(text.error());
  // The Markdown goes out as one quoted JSON string with its special characters escaped: the text
  // a "b" becomes "a \"b\"".
  co_return json_string(*text);
}

core::Task<CommandReply> get_player_count_for_server(state::SharedState& shared, core::Uuid server) {
  kGravlinLog->debug("get_player_count_for_server {}", server);
  auto endpoint = co_await info_endpoint(shared, server);
  if (!endpoint) co_return std::unexpected(endpoint.error());
  std::string url = api_url(*endpoint, "/status");
  auto text = co_await fetch_text(std::move(url));
  if (!text) co_return std::unexpected(text.error());
  auto status = parse_status(*text);
  if (!status) co_return std::unexpected(status.error());
  // The reply is a bare JSON number: {"player_count":42} from the server gives 42.
  co_return fmt::format("{}", status->player_count);
}

// Only a failed lookup or a failed server description makes the command fail. A bad identifier, a
// failed download or a failed save is logged and the rest goes on.
core::Task<CommandReply> get_versions_for_server(state::SharedState& shared, const state::AppStatics& paths,
                                                 core::Uuid server) {
  kGravlinLog->debug("get_versions_for_server {}", server);
  std::string endpoint;
  std::unordered_set<core::Uuid> known;  // the registry as it was when the call began
  {
    // The endpoint and the known UUIDs are copied under one lock, so both come from the same
    // state. The downloads below run without it, and known can therefore be out of date by the
    // time they finish.
    auto s = co_await shared.lock();
    auto found = endpoint_for_server(*s, server, LookupErrors::info);
    if (!found) co_return std::unexpected(found.error());
    endpoint = std::move(*found);
    for (const auto& v : s->versions.versions) known.insert(v.uuid);
  }

  auto info = co_await fetch_server_info(endpoint);
  if (!info) co_return std::unexpected(info.error());

  std::vector<core::Uuid> advertised;
  std::vector<qxbuildtool::Version> fetched;
  for (const auto& text : info->game_versions) {
    // Only a parsed UUID goes into the manifest's path.
    auto uuid = core::Uuid::parse(text);
    if (!uuid) {
      kGravlinLog->warn("Invalid version UUID: {}", text);
      continue;
    }
    // Recorded before the download is tried, so the reply also names versions that could not be
    // fetched. Server order and repeats are kept.
    advertised.push_back(*uuid);
    if (known.contains(*uuid)) {
      kGravlinLog->debug("Already have version {}", *uuid);
      continue;
    }
    auto version = co_await get_version_from_server(endpoint, *uuid);
    if (!version) {
      kGravlinLog->warn("Failed to fetch version {}", *uuid);
      continue;
    }
    // Inserted only after success: a UUID whose download failed is tried again if the server lists
    // it a second time.
    known.insert(*uuid);  // a UUID advertised twice is fetched once
    fetched.push_back(std::move(*version));
  }

  // Has to come before the block below, which moves the records out of fetched. When saving fails,
  // the versions still enter the registry in memory.
  if (auto saved = state::save_version_files(paths.app_data_dir, fetched); !saved)
    kGravlinLog->warn("Failed to import versions for server {}: {}", server, saved.error().message);

  {
    auto s = co_await shared.lock();
    auto& list = s->versions.versions;
    for (auto& version : fetched) {
      // Another call may have added it meanwhile; the registry keeps one record per version.
      bool present = std::any_of(list.begin(), list.end(), [&](const auto& v) { return v.uuid == version.uuid; });
      if (!present) list.push_back(std::move(version));
    }
  }

  core::json::Writer w;
  w.begin_array();
  // Written from the parsed UUIDs and not from the server's text, so entries that did not parse
  // are absent.
  for (const auto& uuid : advertised) w.write_string(uuid.to_string());
  w.end_array();
  co_return w.take();
}

// Has no error reply: a transport failure and a non-2xx status both give "false". The response is
// tested before ok() because a failed send holds none.
core::Task<CommandReply> live_check(std::string url) {
  kGravlinLog->debug("live_check {}", url);
  // The status decides; a server that is slow to send its page is still online.
  core::http::Request request(core::http::Method::get, std::move(url));
  request.status_only = true;
  auto response = co_await http_client().send(std::move(request));
  co_return std::string(response && response->ok() ? "true" : "false");
}

}  // namespace api
