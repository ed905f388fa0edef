/*
 * Builds the launcher's AppState from its files, writes it back and merges in another client's
 * versions and servers. Loading falls back to built-in files where the user's can't be used, and
 * the per-file writable flags carry that outcome to save_app_state, which skips a file whose flag
 * is off. Load order matters: settings come before launch profiles, and versions and servers
 * before version names are resolved. These functions take the state directly and do no locking
 * themselves.
 */
#include "state/app_state.hpp"

#include <algorithm>

#include "core/file_write.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace state {
namespace fs = std::filesystem;
namespace {

constinit core::log::Target kStateLog{"gravlin::state"};

// Whether the file system has metadata for the path (a failed query counts as none).
bool has_metadata(const fs::path& p) {
  // symlink_status doesn't follow links, so a link with a missing target still counts as present
  // and its file is treated as one to preserve.
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

std::string_view type_name(ProtocolActivation::Type t) {
  switch (t) {
    case ProtocolActivation::Type::add_server: return "add_server";
    case ProtocolActivation::Type::show_existing_server: return "show_existing_server";
    case ProtocolActivation::Type::launch_server: return "launch_server";
  }
  return "add_server";
}

}  // namespace

// The payload's JSON shape depends on the variant: an object for server details, a string for an
// identifier. An empty list gives "[]".
std::string activations_to_json(const std::vector<ProtocolActivation>& list) {
  core::json::Writer w(core::json::Style::compact);
  w.begin_array();
  for (const auto& a : list) {
    w.begin_object();
    w.key("type");
    w.write_string(type_name(a.type));
    w.key("payload");
    if (auto* details = std::get_if<NewServerDetails>(&a.payload))
      core::json::Codec<NewServerDetails>::write(w, *details);
    else
      w.write_string(std::get<core::Uuid>(a.payload).to_string());
    w.end_object();
  }
  w.end_array();
  return w.take();
}

AppState startup_state(const AppStatics& paths) {
  AppState s;
  s.config = Config{default_launcher_settings(paths), default_game_settings()};
  // Nothing is loaded yet: a save before the first reload must not replace the user's files with
  // these empty lists. A command that changes a file's content makes that file writable again.
  s.config_writable = false;
  s.servers_writable = false;
  s.launch_profiles_writable = false;
  s.tokens_writable = false;
  return s;
}

// A missing file and a broken one both come back as an error here; load_app_state tells them apart
// with has_metadata.
core::Result<Config> load_config(const AppStatics& paths) {
  auto text = core::read_file(paths.app_data_dir / "config.json");
  if (!text) return std::unexpected(text.error());
  if (!core::json::is_valid_utf8(*text)) return core::fail("stream did not contain valid UTF-8");
  return parse_config(*text, paths);
}

// Reads the file itself rather than an AppState, so it works before any state is loaded. A failure
// silently gives the default language.
std::string load_language(const AppStatics& paths) {
  auto config = load_config(paths);
  return config ? config->launcher.language : default_language();
}

// Fails only when the user's settings can't be used and the built-in settings file can't be
// either. Trouble with versions, servers or tokens leaves the affected part at its fallback and
// loading goes on.
core::Result<AppState> load_app_state(core::EventSink& sink, const AppStatics& paths) {
  AppState s;

  // Temporary files of whole-file writes cut short by a killed process are of no use to anyone.
  for (const auto& folder : {paths.app_data_dir, paths.app_data_dir / "versions"}) {
    for (const auto& removed : core::remove_leftover_temporaries(folder, core::is_atomic_write_temporary))
      kStateLog->debug("Removed the leftover {}", core::path_to_text(removed));
  }

  // Settings, or the built-in ones.
  if (auto config = load_config(paths)) {
    s.config = std::move(*config);
    s.config_writable = true;
  } else {
    // An existing file that failed to load is kept from being overwritten, and the user is told. A
    // missing one is the normal first run: no alert, and the next save may create it.
    if (has_metadata(paths.app_data_dir / "config.json")) {
      const auto text = fmt::format("Failed to load config: {}", config.error().message);
      kStateLog->warn("{}", text);
      core::emit_alert(sink, core::AlertVariant::warning, text);
      s.config_writable = false;
    } else {
      s.config_writable = true;
    }
    kStateLog->info("Loading default config");
    auto text = core::read_file(paths.resource_dir / "defaults" / "config.json");
    if (!text) return core::fail("Default config not found: {}", text.error().message);
    auto defaults = parse_config(*text, paths);
    if (!defaults) return core::fail("Default config is invalid: {}", defaults.error().message);
    s.config = std::move(*defaults);
  }

  // Built-in versions, then the user's that don't duplicate them.
  if (auto builtin = load_versions_dir(paths.resource_dir / "defaults" / "versions", s.versions.filenames)) {
    kStateLog->info("Loaded {} built-in versions", builtin->size());
    s.versions.versions = std::move(*builtin);
  } else {
    kStateLog->warn("Failed to load built-in versions: {}", builtin.error().message);
  }
  // Built-in versions are already in the list, so where a user's manifest shares an identifier or
  // asset URL with one, the built-in one wins. Both folders record into the same `filenames` map.
  if (auto user = load_versions_dir(paths.app_data_dir / "versions", s.versions.filenames)) {
    auto kept = merge_versions(s.versions.versions, std::move(*user));
    kStateLog->info("Loaded {} versions from app data", kept.size());
    std::move(kept.begin(), kept.end(), std::back_inserter(s.versions.versions));
  } else {
    kStateLog->warn("Failed to load versions: {}", user.error().message);
  }

  // Launch profiles, after the settings: loading them may repair the profile the settings select.
  auto profiles = load_launch_profiles(s.config.game, paths);
  // A repair to the selected profile lands in s.config, so it reaches the disk with config.json,
  // not with the profiles file.
  s.launch_profiles = std::move(profiles.profiles);
  s.launch_profiles_writable = !profiles.file_unreadable;

  // Servers, or the built-in ones.
  if (auto lists = load_servers(paths.app_data_dir / "servers.json")) {
    s.servers = std::move(lists->servers);
    s.favorites = std::move(lists->favorites);
  } else {
    // With no file, the next save may write the defaults as the user's list; a file that exists
    // but failed to load stays untouched.
    s.servers_writable = !lists.error().file_exists;
    kStateLog->info("Loading default servers");
    if (auto defaults = load_servers(paths.resource_dir / "defaults" / "servers.json")) {
      s.servers = std::move(defaults->servers);
      s.favorites = std::move(defaults->favorites);
    } else {
      kStateLog->warn("Failed to load default servers: {}", defaults.error().message);
    }
  }

  // Only the official server remains.
  ensure_official_server(s.servers, s.favorites);

  // Saved session tokens; a broken file is silent, but not overwritten.
  const auto tokens_path = paths.app_data_dir / "tokens.json";
  auto tokens_text = core::read_file(tokens_path);
  // Read and parse failures are folded into one result, since both are handled alike; only the
  // file's existence then decides whether it may be written.
  auto tokens = tokens_text ? parse_tokens(*tokens_text) : std::unexpected(tokens_text.error());
  if (tokens) s.tokens = std::move(*tokens);
  else s.tokens_writable = !has_metadata(tokens_path);

  // Version names in servers become identifiers, once both the versions and the servers are in.
  resolve_version_names(s.servers, s.versions.versions);
  return s;
}

// Reports nothing to the caller: each failure is logged and the remaining files are still tried.
// The exception is a folder that can't be created, which ends the save. Changes to a part whose
// flag is off live only in memory.
void save_app_state(const AppState& s, const AppStatics& paths) {
  kStateLog->debug("Saving app state");
  if (!has_metadata(paths.app_data_dir)) {
    std::error_code ec;
    fs::create_directories(paths.app_data_dir, ec);
    if (ec) {
      kStateLog->warn("Failed to create app data dir: {}\nCan't save app state!", core::os_error_text(ec.value()));
      return;
    }
  }
  const auto& dir = paths.app_data_dir;
  if (s.config_writable) {
    if (auto r = core::write_file_atomic(dir / "config.json", config_to_pretty_json(s.config)); !r)
      kStateLog->warn("Failed to save config: {}", r.error().message);
  }
  if (s.launch_profiles_writable) {
    if (auto r = core::write_file_atomic(dir / "launch_profiles.json", launch_profiles_to_pretty_json(s.launch_profiles));
        !r)
      kStateLog->warn("Failed to save launch profiles: {}", r.error().message);
  }
  if (s.servers_writable) {
    // Entries and favourites are separate lists in memory but share one file, so they are joined
    // before writing.
    auto text = core::json::to_pretty(flat_servers_from_entries(s.servers, s.favorites));
    if (auto r = core::write_file_atomic(dir / "servers.json", text); !r)
      kStateLog->warn("Failed to save servers: {}", r.error().message);
  }
  if (s.tokens_writable) {
    // Session tokens are secrets: the file is readable by its owner only.
    if (auto r = core::write_file_atomic(dir / "tokens.json", tokens_to_pretty_json(s.tokens), core::FileMode::owner_only);
        !r)
      kStateLog->warn("Failed to save tokens: {}", r.error().message);
  }
}

// Gives up one user's claim on the proxy for this URL. With two users the count drops to 1 and the
// proxy stays; the last release cancels its task and removes the entry. An unknown URL is ignored,
// and a count already at zero is not lowered further.
void release_proxy(AppState& s, const std::string& asset_url) {
  auto it = s.proxies.find(asset_url);
  if (it == s.proxies.end()) return;
  if (it->second.users > 0) --it->second.users;
  if (it->second.users > 0) return;
  kStateLog->debug("Tearing down proxy for {}", asset_url);
  // Cancelled before the erase, which destroys the entry holding the task.
  if (it->second.task) it->second.task->cancel();
  s.proxies.erase(it);
}

// Compares identifier text, so a server whose version is still stored as an unresolved name isn't
// counted, nor is an endpoint entry without a version.
std::size_t count_servers_using_version(const AppState& s, const core::Uuid& version) {
  const std::string text = version.to_string();
  return static_cast<std::size_t>(std::count_if(s.servers.begin(), s.servers.end(), [&](const ServerEntry& e) {
    if (auto* simple = std::get_if<ServerEntry::Simple>(&e.kind)) return simple->version == text;
    const auto& endpoint = std::get<ServerEntry::Endpoint>(e.kind);
    return endpoint.version && *endpoint.version == text;
  }));
}

// A missing source file counts as an empty list; an unreadable one fails before anything is
// written or added. With three versions in the file, one already known and one that can't be
// written, the result is 1.
core::Result<std::size_t> import_halvest_versions(AppState& s, const AppStatics& paths) {
  const auto file = roaming_app_data_dir(paths.app_data_dir, "HalvestClient") / "versions.json";
  std::vector<qxbuildtool::Version> converted;
  if (has_metadata(file)) {
    auto text = core::read_file(file);
    if (!text) return std::unexpected(text.error());
    auto legacy = parse_legacy_versions(*text);
    if (!legacy) return std::unexpected(legacy.error());
    for (const auto& v : legacy->versions) converted.push_back(from_legacy_version(v));
  }
  auto kept = merge_versions(s.versions.versions, std::move(converted));
  auto written = save_version_files(paths.app_data_dir, std::move(kept));
  if (!written) return std::unexpected(written.error());
  const std::size_t added = written->size();
  // Only versions that reached the disk are registered. They need no `filenames` entry: they are
  // saved as "{uuid}.json", the name remove_version_file falls back to.
  std::move(written->begin(), written->end(), std::back_inserter(s.versions.versions));
  return added;
}

core::Result<std::size_t> import_halvest_servers(AppState& s, const AppStatics& paths) {
  const auto file = roaming_app_data_dir(paths.app_data_dir, "HalvestClient") / "servers.json";
  if (!has_metadata(file)) return std::size_t{0};
  auto lists = load_servers(file);
  if (!lists) return core::fail(lists.error().message);
  // Resolves against the versions registered now, so names that come from the same client resolve
  // only if import_halvest_versions ran first.
  resolve_version_names(lists->servers, s.versions.versions);
  std::size_t added = 0;
  for (auto& server : lists->servers) {
    // Identity is the identifier alone, so a server with the same address but another identifier
    // is added. Added entries join the searched list, so a repeat within the file is skipped too.
    // The file's favourites are not taken over.
    bool known = std::any_of(s.servers.begin(), s.servers.end(), [&](const auto& e) { return e.uuid == server.uuid; });
    if (known) continue;
    // Servers from another program's file never gain the right to start a game from a link.
    server.trusted = false;
    s.servers.push_back(std::move(server));
    ++added;
  }
  // Lets the next save write servers.json even if loading had switched that off; an import that
  // adds nothing leaves the flag alone.
  if (added > 0) s.servers_writable = true;
  return added;
}

}  // namespace state
