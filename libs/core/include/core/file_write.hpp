#pragma once
#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace core {

enum class FileMode { normal, owner_only };

// Writes the whole file or nothing: a temporary file beside the target, flushed, then renamed over
// it. Missing parent folders are created. owner_only creates the file with mode 0600.
// Errors carry the OS text, e.g. "Permission denied (os error 13)".
Status write_file_atomic(const std::filesystem::path& target, std::string_view contents,
                         FileMode mode = FileMode::normal);

// Reads a whole file; the error text is the OS text.
Result<std::string> read_file(const std::filesystem::path& path);

// "{message} (os error {code})", the form OS failures take in every error text.
std::string os_error_text(int errnum);

}  // namespace core
