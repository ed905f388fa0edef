#pragma once
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace core {

enum class FileMode { normal, owner_only };

// Writes the whole file or nothing: a temporary file beside the target, flushed, then renamed over
// it. Missing parent folders are created. owner_only creates the file with mode 0600.
// Errors carry the OS text, e.g. "Permission denied (os error 13)".
Status write_file_atomic(const std::filesystem::path& target, std::string_view contents,
                         FileMode mode = FileMode::normal);

// Whether a file name is that of write_file_atomic's temporary file: "<name>.<8 hex digits>.tmp".
bool is_atomic_write_temporary(std::string_view file_name);

// Marks a temporary file that a write of this process is working on, for as long as the claim
// lives (take it before the file is created): the sweep below leaves it alone.
class TemporaryFileClaim {
 public:
  explicit TemporaryFileClaim(std::filesystem::path path);
  ~TemporaryFileClaim();
  TemporaryFileClaim(const TemporaryFileClaim&) = delete;
  TemporaryFileClaim& operator=(const TemporaryFileClaim&) = delete;

 private:
  std::string key_;
};

// Removes the files in `folder` (not in its subfolders) whose names `is_temporary` accepts and that
// no write of this process has claimed: the temporary files of writes whose process was killed.
// Returns the files removed; a folder that can't be listed gives none.
std::vector<std::filesystem::path> remove_leftover_temporaries(
    const std::filesystem::path& folder, const std::function<bool(std::string_view file_name)>& is_temporary);

// Reads a whole file; the error text is the OS text.
Result<std::string> read_file(const std::filesystem::path& path);

// "{message} (os error {code})", the form OS failures take in every error text.
std::string os_error_text(int errnum);

}  // namespace core
