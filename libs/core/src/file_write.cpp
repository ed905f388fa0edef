/*
 * Reads whole files and replaces files atomically: contents go to a temporary file beside the
 * target, are synced, then renamed over it. Each temporary name is claimed in a process-wide set
 * while its write runs. The clean-up of leftovers checks that set, so it removes what an
 * interrupted run left behind but not a file this process is still writing.
 */
#include "core/file_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "core/uuid.hpp"

namespace core {

// For ENOENT this gives "No such file or directory (os error 2)".
std::string os_error_text(int errnum) { return fmt::format("{} (os error {})", std::strerror(errnum), errnum); }

namespace {

// write() may take only part of the data; the loop goes on with the rest and repeats a call that a
// signal interrupted.
Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The temporary files of this process's writes in progress.
struct Claims {
  std::mutex m;
  std::set<std::string> paths;
};

Claims& claims() {
  static auto* c = new Claims;  // never freed: writes may still run while statics go
  return *c;
}

bool is_hex8(std::string_view s) {
  return s.size() == 8 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Relative and absolute spellings of one path must give the same key, or the clean-up would miss a
// claim. Links are not resolved.
std::string claim_key(const std::filesystem::path& p) {
  std::error_code ec;
  auto full = std::filesystem::absolute(p, ec);
  return (ec ? p : full).lexically_normal().native();
}

}  // namespace

bool is_atomic_write_temporary(std::string_view name) {
  constexpr std::string_view suffix = ".tmp";
  // "<name>." + 8 hex digits + ".tmp", with a name of at least one character.
  if (name.size() < 1 + 1 + 8 + suffix.size() || !name.ends_with(suffix)) return false;
  // In "a.0123abcd.tmp" (14 characters) the tag starts at 14 - 4 - 8 = 2 and the dot before it is
  // at 1.
  auto tag = name.substr(name.size() - suffix.size() - 8, 8);
  return is_hex8(tag) && name[name.size() - suffix.size() - 9] == '.';
}

TemporaryFileClaim::TemporaryFileClaim(std::filesystem::path path) : key_(claim_key(path)) {
  std::lock_guard lock(claims().m);
  claims().paths.insert(key_);
}

TemporaryFileClaim::~TemporaryFileClaim() {
  std::lock_guard lock(claims().m);
  claims().paths.erase(key_);
}

// Goes through the folder itself, not its subfolders. Entries that aren't regular files, links
// included, are left alone; a file that can't be removed is just not in the result.
std::vector<std::filesystem::path> remove_leftover_temporaries(
    const std::filesystem::path& folder, const std::function<bool(std::string_view file_name)>& is_temporary) {
  std::vector<std::filesystem::path> removed;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const auto& path = it->path();
    if (!is_temporary(path.filename().native())) continue;
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() != std::filesystem::file_type::regular || type_ec) continue;
    // Checked and removed under the lock, so a write can't claim the name in between.
    std::lock_guard lock(claims().m);
    if (claims().paths.contains(claim_key(path))) continue;
    if (::unlink(path.c_str()) == 0) removed.push_back(path);
  }
  return removed;
}

Status write_file_atomic(const std::filesystem::path& target, std::string_view contents, FileMode mode) {
  std::error_code ec;
  auto parent = target.parent_path();
  if (!parent.empty()) {
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(os_error_text(ec.value()));
  }
  // The temporary file sits in the target's folder because rename() can't cross file systems. The
  // first 8 characters of a UUID are lower-case hex digits, the form is_atomic_write_temporary()
  // looks for.
  auto tmp = target;
  tmp += "." + Uuid::random_v4().to_string().substr(0, 8) + ".tmp";
  const TemporaryFileClaim claim(tmp);
  mode_t perms = mode == FileMode::owner_only ? 0600 : 0644;
  // O_EXCL makes a name that already exists an error instead of overwriting that file.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, perms);
  if (fd < 0) return fail(os_error_text(errno));
  if (mode == FileMode::owner_only) ::fchmod(fd, 0600);  // the umask can't widen it, but be explicit
  auto written = write_all(fd, contents);
  // Synced before the rename, so that the new name doesn't come to stand for data that never
  // reached the disk.
  if (written && ::fsync(fd) != 0) written = fail(os_error_text(errno));
  if (::close(fd) != 0 && written) written = fail(os_error_text(errno));
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    // unlink() may change errno, so the rename's error is kept first.
    int e = errno;
    ::unlink(tmp.c_str());
    return fail(os_error_text(e));
  }
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(os_error_text(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace core
