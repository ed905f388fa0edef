#pragma once
// The ready marker ".tervane-ready": a file in a version's offline-cache folder whose whole content
// is the version's identifier text, written once the folder's files were downloaded and verified
// for that version. A folder taken over from another version keeps that version's marker, so it is
// not ready for the new one until its repair has passed and the marker is written again.
#include <filesystem>
#include <functional>
#include <optional>

#include "core/error.hpp"
#include "core/uuid.hpp"

namespace builds {

inline constexpr const char* kReadyMarker = ".tervane-ready";

// True exactly when the folder's marker is a readable UTF-8 file whose text, trimmed of white space
// at both ends, is the identifier's 36-character lower-case form. Never fails.
bool is_version_ready(const std::filesystem::path& folder, const core::Uuid& version);

// Replaces the marker with the identifier's text (36 bytes, no line break). The folder is not
// created; its absence is the error.
core::Status write_ready_marker(const std::filesystem::path& folder, const core::Uuid& version);

// The folder of another version in the cache root that holds a marker file (whatever it says),
// with the latest last-write time; of equal times the one listed later. Folders `skip` names are
// passed over. Nothing for an unlistable root or when there is no such folder.
std::optional<std::filesystem::path> find_ready_sibling_dir(
    const std::filesystem::path& root, const core::Uuid& version,
    const std::function<bool(const std::filesystem::path& folder)>& skip = {});

// Whether the entry holds a marker file: the test the reuse and clean-up steps use.
bool has_ready_marker(const std::filesystem::path& folder);

}  // namespace builds
