/*
 * Converts servers between the flat JSON record and the in-memory entry, which is either an
 * address with a version or an endpoint. Loading goes from bytes through a UTF-8 check and JSON
 * parsing to entries, and the first failure rejects the whole file. ensure_official_server then
 * cuts both lists down to the official server and restores its fixed fields. The functions that
 * edit a list work on what the caller passes in and take no lock, so the caller must hold one for
 * shared lists.
 */
#include "state/servers.hpp"

#include <algorithm>
#include <system_error>

#include "core/file_write.hpp"
#include "core/log.hpp"
#include "state/build_config.hpp"

namespace json = core::json;

const json::Record<state::FlatServer>& json::Codec<state::FlatServer>::record() {
  using state::FlatServer;
  // The table is built on the first call and shared from then on. Its quoted names are the JSON
  // keys, so renaming one changes what existing files can be read as. A missing "trusted" reads as
  // false.
  static const auto r = Record<FlatServer>("FlatServer")
                            .required("uuid", &FlatServer::uuid)
                            .optional("description", &FlatServer::description, Write::always)
                            .optional("ip", &FlatServer::ip, Write::always)
                            .optional("version", &FlatServer::version, Write::always)
                            .optional("endpoint", &FlatServer::endpoint, Write::always)
                            .defaulted("trusted", &FlatServer::trusted, false);
  return r;
}

const json::Record<state::FlatServers>& json::Codec<state::FlatServers>::record() {
  using state::FlatServers;
  // Both lists are required: a file with servers but no favorites is refused, not read with an
  // empty list.
  static const auto r = Record<FlatServers>("FlatServers")
                            .required("servers", &FlatServers::servers)
                            .required("favorites", &FlatServers::favorites);
  return r;
}

const json::Record<state::NewServerDetails>& json::Codec<state::NewServerDetails>::record() {
  using state::NewServerDetails;
  // There is no UUID or trust flag here; add_server_from_details sets both itself.
  static const auto r = Record<NewServerDetails>("NewServerDetails")
                            .required("description", &NewServerDetails::description)
                            .optional("ip", &NewServerDetails::ip, Write::always)
                            .optional("version", &NewServerDetails::version, Write::always)
                            .optional("endpoint", &NewServerDetails::endpoint, Write::always);
  return r;
}

namespace state {
namespace fs = std::filesystem;

namespace {

constinit core::log::Target kStateLog{"gravlin::state"};

// The parse result is used unchecked, so the literal must stay a valid UUID. It is set during
// static initialization, so static initializers in other source files must not depend on it.
const core::Uuid official_uuid = *core::Uuid::parse("d2026df2-2a6c-4bd0-aa4f-bc9530684cf3");

// Whether anything is at the path; when that can't be told, assume so, so that nothing gets
// overwritten on a guess.
bool something_at(const fs::path& path) {
  std::error_code ec;
  // Links are not followed, so a link to a missing target still counts as something there. On an
  // error such as a denied folder the type is not not_found, and the answer is true.
  auto st = fs::symlink_status(path, ec);
  if (st.type() == fs::file_type::not_found) return false;
  return true;
}

ServerEntry official_entry(std::string_view server_address) {
  ServerEntry e;
  e.uuid = official_uuid;
  e.description = std::string(official_server_name);
  e.trusted = true;
  e.kind = ServerEntry::Endpoint{std::nullopt, std::string(server_address)};
  return e;
}

}  // namespace

core::Uuid official_server_uuid() { return official_uuid; }

std::string_view default_server_address() { return build_config::default_server_address; }

std::expected<ServerLists, ServersFileError> load_servers(const fs::path& path) {
  auto text = core::read_file(path);
  // The flag separates a file that isn't there (false) from one that is there but can't be read
  // (true). The later failures pass true outright, since by then the contents have been read.
  if (!text) return std::unexpected(ServersFileError{text.error().message, something_at(path)});
  if (!json::is_valid_utf8(*text)) return std::unexpected(ServersFileError{"stream did not contain valid UTF-8", true});
  auto flat = json::from_text<FlatServers>(*text);
  if (!flat) return std::unexpected(ServersFileError{flat.error().message, true});
  ServerLists lists;
  lists.servers.reserve(flat->servers.size());
  for (const FlatServer& f : flat->servers) {
    auto entry = server_entry_from_flat(f);
    // One bad entry fails the load, so the caller never receives a list with servers silently left
    // out.
    if (!entry) return std::unexpected(ServersFileError{entry.error().message, true});
    lists.servers.push_back(std::move(*entry));
  }
  lists.favorites = std::move(flat->favorites);
  return lists;
}

core::Result<ServerEntry> server_entry_from_flat(const FlatServer& flat) {
  ServerEntry e;
  e.uuid = flat.uuid;
  e.description = flat.description;
  e.trusted = flat.trusted;
  if (flat.endpoint) {
    e.kind = ServerEntry::Endpoint{flat.version, *flat.endpoint};
  } else if (flat.ip && flat.version) {
    e.kind = ServerEntry::Simple{*flat.ip, *flat.version};
  } else {
    return core::fail("Server {} has no endpoint and needs both an address and a version", flat.uuid);
  }
  return e;
}

FlatServer flat_server_from_entry(const ServerEntry& entry) {
  FlatServer f;
  f.uuid = entry.uuid;
  f.description = entry.description;
  f.trusted = entry.trusted;
  if (const auto* simple = std::get_if<ServerEntry::Simple>(&entry.kind)) {
    f.ip = simple->ip;
    f.version = simple->version;
  } else {
    // std::get throws if the entry holds another kind, so a new kind of entry needs its own branch
    // here.
    const auto& endpoint = std::get<ServerEntry::Endpoint>(entry.kind);
    f.version = endpoint.version;
    f.endpoint = endpoint.endpoint;
  }
  return f;
}

FlatServers flat_servers_from_entries(const std::vector<ServerEntry>& servers,
                                      const std::vector<core::Uuid>& favorites) {
  FlatServers out;
  out.servers.reserve(servers.size());
  for (const auto& e : servers) out.servers.push_back(flat_server_from_entry(e));
  out.favorites = favorites;
  return out;
}

void ensure_official_server(std::vector<ServerEntry>& servers, std::vector<core::Uuid>& favorites,
                            std::string_view server_address) {
  // Servers [A, official, B] become [official], and favorites [B, official] become [official].
  // What is left in servers is official or nothing, which is why front() below needs no search.
  std::erase_if(servers, [](const ServerEntry& e) { return e.uuid != official_uuid; });
  std::erase_if(favorites, [](const core::Uuid& u) { return u != official_uuid; });
  if (servers.empty()) {
    kStateLog->info("Adding the official Tervane server");
    // Favorites are not touched: the added server does not become one by itself.
    servers.insert(servers.begin(), official_entry(server_address));
    return;
  }
  // Only the first occurrence is forced; should the file hold the official server twice, the
  // later ones stay as they were.
  ServerEntry& first = servers.front();
  // A Simple entry is replaced whole, losing its ip and version. An Endpoint entry keeps its
  // version and has only the address corrected.
  auto* endpoint = std::get_if<ServerEntry::Endpoint>(&first.kind);
  if (!endpoint) {
    first.kind = ServerEntry::Endpoint{std::nullopt, std::string(server_address)};
  } else if (endpoint->endpoint != server_address) {
    endpoint->endpoint = std::string(server_address);
  }
  if (first.description != official_server_name) first.description = std::string(official_server_name);
  first.trusted = true;
}

// Rewrites version names in Simple entries to the UUID text of the first known version of that
// name. A version that matches no name stays as it is, and Endpoint entries are passed over.
void resolve_version_names(std::vector<ServerEntry>& servers, std::span<const VersionName> known) {
  for (ServerEntry& entry : servers) {
    auto* simple = std::get_if<ServerEntry::Simple>(&entry.kind);
    if (!simple) continue;
    auto match = std::find_if(known.begin(), known.end(),
                              [&](const VersionName& v) { return v.name && *v.name == simple->version; });
    if (match != known.end()) simple->version = match->uuid.to_string();
  }
}

// Replaces the whole entry in its old position, so the order of the list is kept.
core::Status update_server_entry(std::vector<ServerEntry>& servers, ServerEntry entry) {
  auto it = std::find_if(servers.begin(), servers.end(), [&](const ServerEntry& e) { return e.uuid == entry.uuid; });
  if (it == servers.end()) return core::fail("Server with UUID {} not found", entry.uuid);
  *it = std::move(entry);
  return {};
}

// The entry is completed before it is appended, so a refusal leaves the list unchanged.
core::Result<core::Uuid> add_server_from_details(std::vector<ServerEntry>& servers, const NewServerDetails& details) {
  ServerEntry e;
  e.uuid = core::Uuid::random_v4();
  e.description = details.description;
  e.trusted = false;
  if (details.endpoint) {
    e.kind = ServerEntry::Endpoint{std::nullopt, *details.endpoint};
  } else if (details.ip && details.version) {
    e.kind = ServerEntry::Simple{*details.ip, *details.version};
  } else {
    return core::fail("A server without an endpoint needs both an address and a version");
  }
  servers.push_back(std::move(e));
  // Read back from the list because the local entry has been moved from.
  return servers.back().uuid;
}

}  // namespace state
