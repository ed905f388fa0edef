#pragma once
// Whole builds: the offline cache (the compressed files: "main.unity3d" and one file per bundle,
// named like the bundle), and the web player's game cache (one folder per bundle, named by
// sanitize_name, holding the bundle's unpacked files).
//
// Every bundle and file name of the manifest is checked first (check_entry_name): a name that
// would leave its folder fails the whole call with that error, before any file is read or written.
#include <filesystem>
#include <string>
#include <vector>

#include "core/async.hpp"
#include "core/error.hpp"
#include "qxbuildtool/manifest.hpp"
#include "qxbuildtool/validation.hpp"

namespace qxbuildtool {

// Checks the main file (when the manifest describes it) in the calling task, then every bundle file
// in a task of its own under validation_limit(). With `repair`, what fails is downloaded again from
// the build's asset URL. Result: "main.unity3d" first when the main file failed (only without
// stop_at_first_failure), then the bundles that failed or were repaired, in the order they finished.
// With stop_at_first_failure: at most one name, returned as soon as one failure is known (the other
// tasks run on to their end). An error only for a bad name or a task that ended abnormally.
core::Task<core::Result<std::vector<std::string>>> validate_compressed(Version version, std::filesystem::path folder,
                                                                        ValidationCallback callback, bool repair,
                                                                        bool stop_at_first_failure);

// validate_compressed with repair, after checking that the folder exists ("Path does not exist: {}").
// The list holds the repaired bundles and every file that still failed after 5 downloads.
core::Task<core::Result<std::vector<std::string>>> repair_build(Version version, std::filesystem::path folder,
                                                                 ValidationCallback callback);

// Checks the game cache folder by folder (each bundle folder one task under validation_limit()).
// Result: the item paths ("{folder}/{file}") that failed, or with stop_at_first_failure the first
// one recorded. Only reads.
core::Task<core::Result<std::vector<std::string>>> validate_uncompressed(Version version, std::filesystem::path folder,
                                                                          ValidationCallback callback,
                                                                          bool stop_at_first_failure);

// Fills an existing, empty folder with the build's compressed files (repair_build on it). A missing
// folder fails with the OS error, a folder that holds anything with "Cache directory not empty";
// nothing is deleted.
core::Task<core::Status> download_build(Version version, std::filesystem::path folder, ValidationCallback callback);

}  // namespace qxbuildtool
