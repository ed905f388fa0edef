#pragma once
// Folder operations: removing, testing and copying whole folders. They run on the caller's thread
// and take no lock; errors carry the OS text, e.g. "Not a directory (os error 20)".
#include <filesystem>

#include "core/error.hpp"

namespace core {

// Removes a folder with everything in it; nothing there is success; a file is an error.
Status remove_dir_if_exists(const std::filesystem::path& path);

// True when listing the folder yields no entry at all; the listing error when it can't be listed.
Result<bool> is_dir_empty(const std::filesystem::path& path);

// Copies the tree at source into destination (created when missing), replacing files of the same
// name and leaving other files there alone. Stops at the first failure; what was copied stays.
Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace core
