#include "state/server_commands.hpp"

#include <algorithm>

#include "core/json_record.hpp"
#include "core/log.hpp"
#include "state/debug_form.hpp"

namespace state {
namespace {

constinit core::log::Target kGravlinLog{"gravlin"};

const std::string null_reply = "null";

std::string uuid_reply(const core::Uuid& uuid) { return core::json::to_compact(uuid); }

}  // namespace

core::Task<std::string> get_servers(SharedState& shared) {
  kGravlinLog->debug("get_servers");
  FlatServers copy;
  {
    auto s = co_await shared.lock();
    copy = flat_servers_from_entries(s->servers, s->favorites);
  }
  co_return core::json::to_compact(copy);
}

// This command always refuses. The launcher connects to the official server only: details with a
// name, an address or an endpoint are refused at once; what passes names neither an address nor an
// endpoint, so after the version check no entry can be made of it either.
core::Task<core::Result<std::string>> add_server(SharedState& shared, const AppStatics& paths,
                                                 NewServerDetails details) {
  kGravlinLog->debug("add_server {}", debug_form(details));
  if (!details.description.empty() || details.ip || details.endpoint)
    co_return core::fail("The Tervane Launcher connects to the Tervane server only");

  auto s = co_await shared.lock();
  if (details.version) {
    auto uuid = core::Uuid::parse(*details.version);
    if (!uuid) co_return std::unexpected(uuid.error());
    const auto& known = s->versions.versions;
    if (std::none_of(known.begin(), known.end(), [&](const auto& v) { return v.uuid == *uuid; }))
      co_return core::fail("Version {} not found", *details.version);
  }
  auto added = add_server_from_details(s->servers, details);
  if (!added) co_return std::unexpected(added.error());
  s->servers_writable = true;
  save_app_state(*s, paths);
  co_return uuid_reply(*added);
}

core::Task<core::Result<std::string>> update_server(SharedState& shared, const AppStatics& paths, FlatServer server) {
  kGravlinLog->debug("update_server {}", debug_form(server));
  auto entry = server_entry_from_flat(server);
  if (!entry) co_return std::unexpected(entry.error());

  auto s = co_await shared.lock();
  if (auto replaced = update_server_entry(s->servers, std::move(*entry)); !replaced)
    co_return std::unexpected(replaced.error());
  ensure_official_server(s->servers, s->favorites);
  s->servers_writable = true;
  save_app_state(*s, paths);
  co_return null_reply;
}

core::Task<std::string> reorder_servers(SharedState& shared, const AppStatics& paths, std::vector<core::Uuid> order) {
  kGravlinLog->debug("reorder_servers {}", debug_form(order));
  auto s = co_await shared.lock();
  auto& servers = s->servers;
  if (servers.size() >= 2) {
    // The key is the position of the first equal identifier in `order`; unlisted servers go last.
    auto key = [&](const ServerEntry& e) {
      return static_cast<std::size_t>(std::find(order.begin(), order.end(), e.uuid) - order.begin());
    };
    std::vector<core::Uuid> before;
    for (const auto& e : servers) before.push_back(e.uuid);
    std::stable_sort(servers.begin(), servers.end(),
                     [&](const ServerEntry& a, const ServerEntry& b) { return key(a) < key(b); });
    bool moved = false;
    for (std::size_t i = 0; i < servers.size(); ++i) moved = moved || servers[i].uuid != before[i];
    // A list that did not move changes nothing on disk, so an unreadable servers file stays as it is.
    if (moved) s->servers_writable = true;
  }
  save_app_state(*s, paths);
  co_return null_reply;
}

core::Task<core::Result<std::string>> delete_server(SharedState& shared, const AppStatics& paths, core::Uuid uuid) {
  kGravlinLog->debug("delete_server {}", uuid.to_string());
  if (uuid == official_server_uuid()) co_return core::fail("The Tervane server can't be removed");
  auto s = co_await shared.lock();
  if (std::erase_if(s->servers, [&](const ServerEntry& e) { return e.uuid == uuid; }) > 0) s->servers_writable = true;
  save_app_state(*s, paths);
  co_return null_reply;
}

}  // namespace state
