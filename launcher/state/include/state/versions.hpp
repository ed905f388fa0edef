#pragma once
// The registry of game versions: the manifests the launcher knows, with the file each came from.
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/uuid.hpp"
#include "qxbuildtool/manifest.hpp"

namespace state {

// Version identifier -> the name of the manifest file it was read from.
using VersionFileNames = std::unordered_map<core::Uuid, std::string>;

struct VersionList {
  std::vector<qxbuildtool::Version> versions;
  VersionFileNames filenames;
};

// The first registered version with this identifier; nullptr when there is none.
const qxbuildtool::Version* find_version(const VersionList& list, const core::Uuid& version);

// The reply of get_versions: {"versions":[...],"filenames":{uuid: name}}.
std::string version_list_to_json(const VersionList& list);

// Reads every "*.json" regular file of the folder as a manifest, in file-name order; a manifest
// that can't be read is skipped with a warning. Records each file's name in `filenames`. A missing
// folder gives no versions; a folder that can't be listed is an error. The result is sorted by
// name (unnamed first), stably.
core::Result<std::vector<qxbuildtool::Version>> load_versions_dir(const std::filesystem::path& dir,
                                                                  VersionFileNames& filenames);

// Deletes the version's manifest file (its mapped name, else "{uuid}.json") in app_data_dir's
// "versions" folder; "Version file not found: {path}" when there is none.
core::Status remove_version_file(const std::filesystem::path& app_data_dir, const core::Uuid& uuid,
                                 const VersionFileNames& file_names);

// Writes each manifest to "{uuid}.json" in app_data_dir's "versions" folder (created when missing;
// its creation error fails the call and writes nothing). A version that can't be written is left
// out with a warning "Failed to import version: {}" (target gravlin::util); the result is the
// versions written, in order.
core::Result<std::vector<qxbuildtool::Version>> save_version_files(const std::filesystem::path& app_data_dir,
                                                                   std::vector<qxbuildtool::Version> versions);

// The new versions that share neither the identifier nor the asset URL (one trailing '/' aside)
// with a known one, in their order.
std::vector<qxbuildtool::Version> merge_versions(const std::vector<qxbuildtool::Version>& known,
                                                 std::vector<qxbuildtool::Version> fresh);

// The upstream client's versions file.
struct LegacyVersion {
  std::string name;
  std::string url;
};
struct LegacyVersions {
  std::vector<LegacyVersion> versions;
};
core::Result<LegacyVersions> parse_legacy_versions(std::string_view text);
qxbuildtool::Version from_legacy_version(const LegacyVersion& legacy);

}  // namespace state
