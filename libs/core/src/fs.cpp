/*
 * Folder operations that report failures as a Status or Result with the system's error text
 * instead of throwing.
 */
#include "core/fs.hpp"

#include <cerrno>

#include "core/file_write.hpp"

namespace core {
namespace fs = std::filesystem;

namespace {

std::string fs_error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

}  // namespace

Status remove_dir_if_exists(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  // status() follows links, so a link whose target is missing also ends here, untouched.
  if (ec) return {};
  auto own = fs::symlink_status(path, ec);
  if (ec) return fail(fs_error_text(ec));
  // A link is removed itself, never what it points to; a file is not a folder.
  if (!fs::is_directory(own) && !fs::is_symlink(own)) return fail(os_error_text(ENOTDIR));
  fs::remove_all(path, ec);
  if (ec) return fail(fs_error_text(ec));
  return {};
}

Result<bool> is_dir_empty(const fs::path& path) {
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return fail(fs_error_text(ec));
  // The iterator skips "." and "..", so a folder without other entries starts at the end.
  return it == fs::directory_iterator();
}

// Merges into an existing destination and overwrites files of the same name. It stops at the first
// error and leaves what was copied so far.
Status copy_dir_recursive(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  (void)fs::status(destination, ec);
  if (ec) {
    ec.clear();
    fs::create_directories(destination, ec);
    if (ec) return fail(fs_error_text(ec));
  }
  fs::directory_iterator it(source, ec);
  if (ec) return fail(fs_error_text(ec));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(fs_error_text(ec));
    const fs::directory_entry& entry = *it;
    const fs::path target = destination / entry.path().filename();
    auto type = entry.symlink_status(ec);
    if (ec) return fail(fs_error_text(ec));
    if (fs::is_directory(type)) {
      if (auto copied = copy_dir_recursive(entry.path(), target); !copied) return copied;
    } else {
      // copy_file follows links: a link to a file becomes a copy of that file, a link to a folder
      // is an error.
      fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, ec);
      if (ec) return fail(fs_error_text(ec));
    }
  }
  // A failed increment turns the iterator into the end, so a listing that broke off leaves the
  // loop and is caught here.
  if (ec) return fail(fs_error_text(ec));
  return {};
}

}  // namespace core
