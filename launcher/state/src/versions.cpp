/*
 * Loads, saves, merges and prints the launcher's list of versions, one JSON manifest per version
 * in the "versions" folder. Loading also fills a map from UUID to file name, which removal later
 * uses to find a file that isn't named after its UUID. Versions in the legacy format are parsed
 * into their own records and converted one at a time with from_legacy_version.
 */
#include "state/versions.hpp"

#include <algorithm>

#include "core/file_write.hpp"
#include "core/json_record.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

// Both codecs stand ahead of parse_legacy_versions, because a specialisation must be declared
// before the first use that would instantiate the general template.
template <>
struct core::json::Codec<state::LegacyVersion> : core::json::RecordCodec<state::LegacyVersion> {
  static const Record<state::LegacyVersion>& record() {
    // A function-local static: built once, on the first call, and shared by later ones.
    static const auto r = Record<state::LegacyVersion>("LegacyVersion")
                              .required("name", &state::LegacyVersion::name)
                              .required("url", &state::LegacyVersion::url);
    return r;
  }
};

template <>
struct core::json::Codec<state::LegacyVersions> : core::json::RecordCodec<state::LegacyVersions> {
  static const Record<state::LegacyVersions>& record() {
    static const auto r =
        Record<state::LegacyVersions>("LegacyVersions").required("versions", &state::LegacyVersions::versions);
    return r;
  }
};

namespace state {
namespace fs = std::filesystem;
namespace {

constinit core::log::Target kStateLog{"gravlin::state"};
// Messages about saving go to this second target, while load failures go to the first.
constinit core::log::Target kUtilLog{"gravlin::util"};

}  // namespace

// The pointer leads into the given list, so it is good only while that list lives and its versions
// vector isn't changed. Null means the UUID isn't there.
const qxbuildtool::Version* find_version(const VersionList& list, const core::Uuid& version) {
  for (const auto& v : list.versions)
    if (v.uuid == version) return &v;
  return nullptr;
}

std::string version_list_to_json(const VersionList& list) {
  core::json::Writer w(core::json::Style::compact);
  w.begin_object();
  w.key("versions");
  w.begin_array();
  for (const auto& v : list.versions) core::json::Codec<qxbuildtool::Version>::write(w, v);
  w.end_array();
  w.key("filenames");
  w.begin_object();
  // Keys are UUID texts and values are file names, in the map's own order.
  for (const auto& [uuid, name] : list.filenames) {
    w.key(uuid.to_string());
    w.write_string(name);
  }
  w.end_object();
  w.end_object();
  return w.take();
}

// Reads the manifests in dir and adds their file names to filenames, which isn't cleared first. A
// missing folder gives an empty list. A failed listing is an error and leaves filenames untouched,
// since the map is filled only after the listing is complete; a single bad manifest is just logged
// and skipped.
core::Result<std::vector<qxbuildtool::Version>> load_versions_dir(const fs::path& dir, VersionFileNames& filenames) {
  std::error_code ec;
  bool exists = fs::exists(dir, ec);
  if (ec) return core::fail(core::os_error_text(ec.value()));
  if (!exists) return std::vector<qxbuildtool::Version>{};

  // Listing order is file-name order, so loads repeat.
  std::vector<fs::directory_entry> entries;
  fs::directory_iterator it(dir, ec);
  if (ec) return core::fail(core::os_error_text(ec.value()));
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return core::fail(core::os_error_text(ec.value()));
    entries.push_back(*it);
  }
  // Catches an increment that failed and left the iterator at the end, where the check inside the
  // loop is not reached. Without it a partial listing would pass for a full one.
  if (ec) return core::fail(core::os_error_text(ec.value()));
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().native() < b.path().filename().native(); });

  std::vector<qxbuildtool::Version> out;
  for (const auto& entry : entries) {
    std::error_code fec;
    if (!entry.is_regular_file(fec) || fec) continue;
    // The comparison is case-sensitive, so "a.JSON" is not loaded.
    if (entry.path().extension() != ".json") continue;
    auto version = qxbuildtool::load_version_manifest(entry.path());
    if (!version) {
      kStateLog->warn("Failed to load version: {}", version.error().message);
      continue;
    }
    // If two files carry the same UUID, the later one in file-name order keeps the map entry.
    filenames[version->uuid] = core::path_to_text(entry.path().filename());
    out.push_back(std::move(*version));
  }
  // The sort is stable, so versions with equal names, or with none, stay in file-name order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    // Nameless versions come first: "b", none, "a" becomes none, "a", "b". Two nameless ones must
    // compare as false both ways, or the ordering would be invalid for the sort.
    if (!a.name || !b.name) return !a.name && b.name.has_value();
    return *a.name < *b.name;
  });
  return out;
}

core::Status remove_version_file(const fs::path& app_data_dir, const core::Uuid& uuid,
                                 const VersionFileNames& file_names) {
  auto named = file_names.find(uuid);
  const std::string name = named != file_names.end() ? named->second : uuid.to_string() + ".json";
  const fs::path file = app_data_dir / "versions" / name;
  std::error_code ec;
  (void)fs::status(file, ec);
  if (ec) return core::fail("Version file not found: {}", core::path_to_text(file));
  // No error with a false result means the file was already gone, which counts as removed.
  if (!fs::remove(file, ec) && ec) return core::fail(core::os_error_text(ec.value()));
  return {};
}

core::Result<std::vector<qxbuildtool::Version>> save_version_files(const fs::path& app_data_dir,
                                                                   std::vector<qxbuildtool::Version> versions) {
  const fs::path folder = app_data_dir / "versions";
  std::error_code ec;
  (void)fs::status(folder, ec);
  if (ec) {
    ec.clear();
    fs::create_directories(folder, ec);
    // The only failure that ends the whole call; problems with single versions are logged below.
    if (ec) return core::fail(core::os_error_text(ec.value()));
  }
  std::vector<qxbuildtool::Version> written;
  for (auto& version : versions) {
    const fs::path file = folder / (version.uuid.to_string() + ".json");
    if (auto saved = qxbuildtool::save_version_manifest(version, file); !saved) {
      kUtilLog->warn("Failed to import version: {}", saved.error().message);
      continue;
    }
    kUtilLog->debug("Imported version to {}", core::path_to_text(file));
    // Moved only after the save, which still needs the version and its UUID.
    written.push_back(std::move(version));
  }
  return written;
}

// Returns the fresh versions that known doesn't have, in their given order. A version counts as
// known if either its UUID or its asset URL matches, so the same download under a new UUID is
// dropped too. Fresh entries are compared with known, not with one another.
std::vector<qxbuildtool::Version> merge_versions(const std::vector<qxbuildtool::Version>& known,
                                                 std::vector<qxbuildtool::Version> fresh) {
  std::vector<qxbuildtool::Version> kept;
  for (auto& v : fresh) {
    bool duplicate = std::any_of(known.begin(), known.end(), [&](const auto& k) {
      return k.uuid == v.uuid || qxbuildtool::get_asset_url(k) == qxbuildtool::get_asset_url(v);
    });
    if (!duplicate) kept.push_back(std::move(v));
  }
  return kept;
}

core::Result<LegacyVersions> parse_legacy_versions(std::string_view text) {
  return core::json::from_text<LegacyVersions>(text);
}

qxbuildtool::Version from_legacy_version(const LegacyVersion& legacy) {
  std::string url = legacy.url;
  // Drops one trailing slash at most: "a/b/" becomes "a/b", and "a/b//" becomes "a/b/".
  if (url.ends_with('/')) url.pop_back();
  return qxbuildtool::new_version(std::move(url), legacy.name);
}

}  // namespace state
