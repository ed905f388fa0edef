#pragma once
// Game servers: the file and front-end form (`FlatServer`, `FlatServers`), the details a new server
// is made from (`NewServerDetails`), the in-memory entry (`ServerEntry`, a plain `Simple` server or
// an `Endpoint` server with an HTTPS API), and the operations on the lists. The launcher works with
// the official server only: `ensure_official_server` drops everything else.
#include <concepts>
#include <expected>
#include <filesystem>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/json_record.hpp"
#include "core/uuid.hpp"

namespace state {

// d2026df2-2a6c-4bd0-aa4f-bc9530684cf3
core::Uuid official_server_uuid();
inline constexpr std::string_view official_server_name = "Tervane";
// The official server's API address, a build setting (TERVANE_DEFAULT_SERVER_ADDRESS).
std::string_view default_server_address();

struct FlatServer {
  core::Uuid uuid;
  std::optional<std::string> description;
  std::optional<std::string> ip;
  std::optional<std::string> version;
  std::optional<std::string> endpoint;  // present: a server with an API endpoint
  bool trusted = false;
  bool operator==(const FlatServer&) const = default;
};

struct FlatServers {
  std::vector<FlatServer> servers;
  std::vector<core::Uuid> favorites;
  bool operator==(const FlatServers&) const = default;
};

struct NewServerDetails {
  std::string description;
  std::optional<std::string> ip;
  std::optional<std::string> version;
  std::optional<std::string> endpoint;
  bool operator==(const NewServerDetails&) const = default;
};

struct ServerEntry {
  // A plain game server.
  struct Simple {
    std::string ip;       // host or IP address, optionally with a port
    std::string version;  // a version UUID as text (a version name until resolved)
    bool operator==(const Simple&) const = default;
  };
  // A server with an HTTPS API.
  struct Endpoint {
    std::optional<std::string> version;  // the preferred version
    std::string endpoint;                // host, optionally with a port
    bool operator==(const Endpoint&) const = default;
  };

  core::Uuid uuid;
  std::optional<std::string> description;
  bool trusted = false;
  std::variant<Simple, Endpoint> kind;

  bool operator==(const ServerEntry&) const = default;
};

struct ServerLists {
  std::vector<ServerEntry> servers;
  std::vector<core::Uuid> favorites;
};

// Why a servers file gave nothing. `file_exists`: something is at the path (or whether it is could
// not be told), so the file must not be overwritten by the next save.
struct ServersFileError {
  std::string message;
  bool file_exists = false;
};

// Reads a servers file whole: UTF-8 JSON holding one `FlatServers` value. Any failure gives no
// result: a missing or unreadable file, text that is not UTF-8, a malformed record, or a plain
// server without both an address and a version.
std::expected<ServerLists, ServersFileError> load_servers(const std::filesystem::path& path);

// An `endpoint` makes an `Endpoint` entry (the `ip` is dropped); without one, `ip` and `version`
// are both needed, else the error names the server.
core::Result<ServerEntry> server_entry_from_flat(const FlatServer& flat);
FlatServer flat_server_from_entry(const ServerEntry& entry);
FlatServers flat_servers_from_entries(const std::vector<ServerEntry>& servers, const std::vector<core::Uuid>& favorites);

// Keeps only the official server in both lists and forces it (its first occurrence) to its
// required form: an `Endpoint` at `server_address`, named "Tervane", trusted. Adds it when missing.
void ensure_official_server(std::vector<ServerEntry>& servers, std::vector<core::Uuid>& favorites,
                            std::string_view server_address = default_server_address());

// A known version as name resolution needs it.
struct VersionName {
  core::Uuid uuid;
  std::optional<std::string_view> name;
};

// A plain server whose version text equals a known version's name (the first in registry order)
// gets that version's UUID. Endpoint servers and unmatched texts stay as they are.
void resolve_version_names(std::vector<ServerEntry>& servers, std::span<const VersionName> known);

// The same over any list of records with `uuid` and an optional `name` (the version registry).
template <class Versions>
  requires requires(const Versions& vs) {
    { std::begin(vs)->uuid } -> std::convertible_to<core::Uuid>;
    { std::begin(vs)->name.has_value() } -> std::convertible_to<bool>;
  }
void resolve_version_names(std::vector<ServerEntry>& servers, const Versions& versions) {
  std::vector<VersionName> known;
  for (const auto& v : versions) {
    known.push_back(VersionName{v.uuid, v.name ? std::optional<std::string_view>(*v.name) : std::nullopt});
  }
  resolve_version_names(servers, std::span<const VersionName>(known));
}

// Replaces the first entry with the same UUID in place; "Server with UUID {} not found" otherwise.
core::Status update_server_entry(std::vector<ServerEntry>& servers, ServerEntry entry);

// Appends a new untrusted entry with a random UUID and returns the UUID. An endpoint gives an
// `Endpoint` entry without a version; otherwise `ip` and `version` are both needed, and without
// them nothing is added.
core::Result<core::Uuid> add_server_from_details(std::vector<ServerEntry>& servers, const NewServerDetails& details);

}  // namespace state

template <>
struct core::json::Codec<state::FlatServer> : core::json::RecordCodec<state::FlatServer> {
  static const Record<state::FlatServer>& record();
};
template <>
struct core::json::Codec<state::FlatServers> : core::json::RecordCodec<state::FlatServers> {
  static const Record<state::FlatServers>& record();
};
template <>
struct core::json::Codec<state::NewServerDetails> : core::json::RecordCodec<state::NewServerDetails> {
  static const Record<state::NewServerDetails>& record();
};
