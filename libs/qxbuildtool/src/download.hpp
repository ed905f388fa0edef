#pragma once
// One download of one file (log target qxbuildtool::util): the transport, a sink that writes a
// temporary file beside the target, and the check that decides whether it replaces the target.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/async.hpp"
#include "core/error.hpp"
#include "qxbuildtool/manifest.hpp"
#include "report.hpp"

namespace qxbuildtool::detail {

// Fetches `url` (remote, or "file:///..." for a local copy) into a temporary file beside `target`
// and fingerprints it. When that fingerprint matches `expected`, the temporary file replaces
// `target`; otherwise it is removed and `target` stays as it was. Returns the fingerprint of what
// was fetched, or the reason the download failed (then `target` is untouched too).
core::Task<core::Result<FileInfo>> download_file(std::string url, std::filesystem::path target, FileInfo expected,
                                                 Reporter report);

// Whether a file name is that of a download's temporary file: ".<name>.<8 hex digits>.download".
bool is_download_temporary(std::string_view file_name);

// Removes the temporary files that downloads of a killed process left in `folder` (not in its
// subfolders); those of this process's downloads still running stay.
void remove_leftover_downloads(const std::filesystem::path& folder);

}  // namespace qxbuildtool::detail
