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

// The reply of get_versions: {"versions":[...],"filenames":{uuid: name}}.
std::string version_list_to_json(const VersionList& list);

// Reads every "*.json" regular file of the folder as a manifest, in file-name order; a manifest
// that can't be read is skipped with a warning. Records each file's name in `filenames`. A missing
// folder gives no versions; a folder that can't be listed is an error. The result is sorted by
// name (unnamed first), stably.
core::Result<std::vector<qxbuildtool::Version>> load_versions_dir(const std::filesystem::path& dir,
                                                                  VersionFileNames& filenames);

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
