/*
 * Downloads, checks and unpacks ReShade and its shader packs into the launcher's ReShade folder,
 * and reports whether a complete installation is there. install_reshade_files drives the work:
 * installer, DLLs, shader packs, presets, then the installed.json record. Downloaded archives are
 * compared with pinned digests before they are unpacked. The record is removed before the shader
 * folders are emptied and written again at the very end, and is_reshade_installed relies on that
 * order. The presets have their own digest files, so they can be refreshed without a new
 * installation.
 */
#include <algorithm>
#include <fstream>
#include <system_error>

#include "api/client.hpp"
#include "core/digest.hpp"
#include "core/file_write.hpp"
#include "core/http.hpp"
#include "core/json.hpp"
#include "core/json_writer.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "launch/installed_marker.hpp"
#include "launch/reshade.hpp"
#include "reshade_settings.hpp"
#include "state/paths.hpp"
#include "zip_reader.hpp"

namespace launch::reshade {
namespace {

namespace fs = std::filesystem;

constinit core::log::Target kReshadeLog{"gravlin::reshade"};

// The host of a site address, for messages: "https://dl.example:8443" -> "dl.example".
std::string site_host(std::string_view site) {
  if (auto p = site.find("://"); p != std::string_view::npos) site.remove_prefix(p + 3);
  site = site.substr(0, site.find('/'));
  // A bracketed IPv6 host contains colons, so it ends at the bracket: "[::1]:8443" gives "::1".
  if (site.starts_with('[')) return std::string(site.substr(1, site.find(']') - 1));
  return std::string(site.substr(0, site.find(':')));
}

core::Status io_status(const std::error_code& ec) {
  if (ec) return core::fail(core::os_error_text(ec.value()));
  return {};
}

// Empties a folder by removing it with everything in it and making it anew.
core::Status recreate_dir(const fs::path& dir) {
  std::error_code ec;
  // symlink_status looks at a link itself, so a dangling link is found as well. remove_all then
  // deletes the link and not the folder it points to.
  if (fs::exists(fs::symlink_status(dir, ec))) {
    fs::remove_all(dir, ec);
    if (ec) return io_status(ec);
  }
  fs::create_directories(dir, ec);
  return io_status(ec);
}

// The length check keeps two empty or cut-off digests from counting as equal. The comparison is
// exact, so pinned digests must use the same letter case as core::sha256_hex.
bool same_digest(std::string_view a, std::string_view b) { return a.size() == 64 && a == b; }

}  // namespace

// ---- the source and folders ----

const Source& Source::built_in() {
  // Built once, on the first call. The reference stays valid until the program ends, so coroutines
  // may hold it across suspensions.
  static const Source s = [] {
    Source v;
    v.site = TERVANE_RESHADE_SITE;
    v.installer_sha256 = TERVANE_RESHADE_INSTALLER_SHA256;
    v.dll32_sha256 = TERVANE_RESHADE32_SHA256;
    v.dll64_sha256 = TERVANE_RESHADE64_SHA256;
    v.other_d3d9_sha256 = {TERVANE_LAUNCHER_D3D9_SHA256_1, TERVANE_LAUNCHER_D3D9_SHA256_2};
    // These names are written to installed.json, and is_reshade_installed looks for the same
    // three. A pack renamed or dropped here must change there too, or the installation never
    // counts as complete.
    v.packs = {
        {"reshade-shaders", TERVANE_PACK_RESHADE_SHADERS_URL, TERVANE_PACK_RESHADE_SHADERS_SHA256},
        {"SweetFX", TERVANE_PACK_SWEETFX_URL, TERVANE_PACK_SWEETFX_SHA256},
        {"qUINT", TERVANE_PACK_QUINT_URL, TERVANE_PACK_QUINT_SHA256},
    };
    return v;
  }();
  return s;
}

bool Source::is_known_d3d9(std::string_view sha256) const {
  return same_digest(sha256, dll32_sha256) || same_digest(sha256, dll64_sha256) ||
         same_digest(sha256, other_d3d9_sha256[0]) || same_digest(sha256, other_d3d9_sha256[1]);
}

Folders Folders::from(const state::AppStatics& paths) { return {paths.reshade_dir, paths.resource_dir}; }

core::AsyncMutex& install_mutex() {
  static core::AsyncMutex m;
  return m;
}

// ---- downloads ----

core::Task<core::Result<std::string>> download_bytes(std::string url, const Source& source) {
  core::http::ClientOptions o;
  o.user_agent = std::string(kUserAgent);
  o.total_timeout = source.download_limit;
  o.https_only = true;
  o.max_body_bytes = kMaxDownloadBytes;
  o.test_ca_pem = source.test_ca_pem;
  auto client = core::http::Client::create(std::move(o));
  if (!client) co_return std::unexpected(client.error());
  auto resp = co_await (*client)->get(url);
  if (!resp) co_return std::unexpected(resp.error());
  // A reply with an error status is still a received response, so it has to be turned into a
  // failure here; otherwise an error page would be returned as the file.
  if (!resp->ok()) {
    co_return core::fail("Download failed ({}): {}", api::status_text(resp->status), url);
  }
  co_return std::move(resp->body);
}

// ---- archives ----

core::Status extract_reshade_dlls(std::string_view installer, const fs::path& install_dir, const Source& source) {
  auto archive = zip::Archive::open(installer);
  if (!archive) return std::unexpected(archive.error());
  // Each DLL is written only after its own digest matches. If the second one fails, the first has
  // already been written.
  for (auto [name, digest] : {std::pair{kDll32, &source.dll32_sha256}, std::pair{kDll64, &source.dll64_sha256}}) {
    auto entry = archive->find(name);
    if (!entry) return std::unexpected(entry.error());
    auto content = archive->read(**entry, kMaxDownloadBytes);
    if (!content) return std::unexpected(content.error());
    if (!same_digest(core::sha256_hex(*content), *digest))
      return core::fail("{} inside the ReShade installer has an unexpected checksum", name);
    if (auto w = core::write_file_atomic(install_dir / name, *content); !w) return w;
  }
  return {};
}

core::Status extract_shader_pack(std::string_view data, const fs::path& shaders, const fs::path& textures) {
  auto archive = zip::Archive::open(data);
  if (!archive) return std::unexpected(archive.error());
  for (const auto& entry : archive->entries()) {
    if (entry.name.ends_with('/') || entry.name.ends_with('\\')) continue;
    auto parts = zip::safe_parts(entry.name);
    // The first part is the archive's top folder, whatever its name; files land flat.
    if (!parts || parts->size() < 3) continue;
    const std::string& kind = (*parts)[1];
    // The folder names are matched with exact case; entries in other folders, such as
    // documentation, are skipped.
    const fs::path* target = kind == "Shaders" ? &shaders : kind == "Textures" ? &textures : nullptr;
    if (!target) continue;
    auto content = archive->read(entry, kMaxDownloadBytes);
    if (!content) return std::unexpected(content.error());
    if (auto w = core::write_file_atomic(*target / parts->back(), *content); !w) return w;
  }
  return {};
}

// ---- presets ----

core::Status install_reshade_presets(const Folders& folders, bool force) {
  std::error_code ec;
  fs::create_directories(folders.reshade_dir, ec);
  if (ec) return io_status(ec);
  for (auto name : {kPresetPlain, kPresetDepth}) {
    auto bundled = core::read_file(folders.resource_dir / "reshade" / name);
    if (!bundled) return std::unexpected(bundled.error());
    const std::string digest = core::sha256_hex(*bundled);
    const fs::path target = folders.reshade_dir / name;
    // Holds the digest of the bundled preset that was last installed, not of the player's file.
    // Edits therefore don't change it, while a new bundled preset does, and then the player's copy
    // is replaced.
    const fs::path companion = folders.reshade_dir / fmt::format("{}.bundled-sha256", name);
    const std::string last = core::read_file(companion).value_or("");
    // An unchanged bundled preset keeps the player's edits.
    if (!force && fs::exists(target, ec) && core::trim_ascii(last) == digest) continue;
    // The preset goes before its digest. If the second write fails, the old digest remains and the
    // next run installs the preset again.
    if (auto w = core::write_file_atomic(target, *bundled); !w) return w;
    if (auto w = core::write_file_atomic(companion, digest); !w) return w;
    kReshadeLog->info("Installed the ReShade preset {}", name);
  }
  return {};
}

// ---- the installation ----

core::Task<core::Status> install_reshade_files(const Folders& folders, const Source& source) {
  // The folders and source are held by reference across suspensions, so the caller must keep them
  // alive until the task ends.
  const fs::path install_dir = folders.install_dir();
  std::error_code ec;
  fs::create_directories(install_dir, ec);
  if (ec) co_return io_status(ec);

  const std::string url = source.installer_url();
  kReshadeLog->info("Downloading ReShade {} from {}", kVersion, url);
  auto installer = co_await download_bytes(url, source);
  if (!installer) co_return std::unexpected(installer.error());
  // Hashing and unpacking large files goes through on_blocking. The lambda may refer to locals
  // because the coroutine awaits it before moving on.
  const std::string got = co_await core::on_blocking([&] { return core::sha256_hex(*installer); });
  if (!same_digest(got, source.installer_sha256))
    co_return core::fail("The ReShade installer from {} did not match the expected checksum (got {})",
                         site_host(source.site), got);
  // Up to this step an earlier installation keeps its record and shaders, so a failed download or
  // a wrong installer digest leaves it usable.
  if (auto r = co_await core::on_blocking([&] { return extract_reshade_dlls(*installer, install_dir, source); }); !r)
    co_return r;

  // The record goes first, so an installation that fails from here on never reads as complete.
  fs::remove(folders.reshade_dir / "installed.json", ec);
  const fs::path shaders = folders.reshade_dir / "Shaders";
  const fs::path textures = folders.reshade_dir / "Textures";
  // Starting from empty folders drops files that the current packs no longer contain, along with
  // anything the player added there.
  if (auto r = recreate_dir(shaders); !r) co_return r;
  if (auto r = recreate_dir(textures); !r) co_return r;

  // The record holds the install tag "6.8.0-addon", not the plain version "6.8.0". A new tag makes
  // an older installation count as absent, so the next launch that needs ReShade installs again.
  InstalledMarker marker{std::string(kInstallTag), {}};
  for (const auto& pack : source.packs) {
    kReshadeLog->info("Downloading shaders: {} ({})", pack.name, pack.url);
    auto archive = co_await download_bytes(pack.url, source);
    if (!archive) co_return std::unexpected(archive.error());
    // The packs' shaders run inside the game: pinned like the installer.
    const std::string pack_digest = co_await core::on_blocking([&] { return core::sha256_hex(*archive); });
    if (!same_digest(pack_digest, pack.sha256))
      co_return core::fail("The shader pack {} from {} did not match the expected checksum (got {})", pack.name,
                           site_host(pack.url), pack_digest);
    if (auto r = co_await core::on_blocking([&] { return extract_shader_pack(*archive, shaders, textures); }); !r)
      co_return r;
    marker.shader_packs.push_back(pack.name);
  }

  // Not forced, so a repeated installation keeps edited presets as long as the bundled ones are
  // unchanged.
  if (auto r = install_reshade_presets(folders, false); !r) co_return r;
  fs::create_directories(folders.reshade_dir / "screenshots", ec);
  if (ec) co_return io_status(ec);
  // Must stay the last write: once this file exists, the installation can be taken as complete.
  if (auto w = core::write_file_atomic(folders.reshade_dir / "installed.json", installed_marker_to_pretty_json(marker)); !w)
    co_return w;
  kReshadeLog->info("ReShade {} installed in {}", kVersion, core::path_to_text(folders.reshade_dir));
  co_return core::Status{};
}

// Checks the record first and then that both DLLs exist, whatever the runner's architecture. It
// doesn't hash the DLLs, which put_in_place does before using one, and it doesn't look into the
// shader folders.
bool is_reshade_installed(const fs::path& reshade_dir) {
  auto text = core::read_file(reshade_dir / "installed.json");
  if (!text || !core::json::is_valid_utf8(*text)) return false;
  auto marker = parse_installed_marker(*text);
  if (!marker || marker->version != kInstallTag) return false;
  // Order and additional packs don't matter, but a missing one makes the whole installation
  // incomplete.
  for (std::string_view pack : {"reshade-shaders", "SweetFX", "qUINT"}) {
    if (std::find(marker->shader_packs.begin(), marker->shader_packs.end(), pack) == marker->shader_packs.end())
      return false;
  }
  std::error_code ec;
  for (auto dll : {kDll32, kDll64}) {
    if (!fs::is_regular_file(reshade_dir / kInstallTag / dll, ec)) return false;
  }
  return true;
}

// The version is the one this launcher installs, so it is filled in even when installed is false.
Status collect_reshade_status(const fs::path& reshade_dir, const Source& source) {
  return {is_reshade_installed(reshade_dir), std::string(kVersion), core::path_to_text(reshade_dir), source.site};
}

std::string status_to_json(const Status& s) {
  core::json::Writer w;
  w.begin_object();
  w.key("installed");
  w.write_bool(s.installed);
  w.key("version");
  w.write_string(s.version);
  w.key("folder");
  w.write_string(s.folder);
  w.key("source_url");
  w.write_string(s.source_url);
  w.end_object();
  return w.take();
}

}  // namespace launch::reshade
