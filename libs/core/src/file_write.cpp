#include "core/file_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/uuid.hpp"

namespace core {

std::string os_error_text(int errnum) { return fmt::format("{} (os error {})", std::strerror(errnum), errnum); }

namespace {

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

}  // namespace

Status write_file_atomic(const std::filesystem::path& target, std::string_view contents, FileMode mode) {
  std::error_code ec;
  auto parent = target.parent_path();
  if (!parent.empty()) {
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(os_error_text(ec.value()));
  }
  auto tmp = target;
  tmp += "." + Uuid::random_v4().to_string().substr(0, 8) + ".tmp";
  mode_t perms = mode == FileMode::owner_only ? 0600 : 0644;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, perms);
  if (fd < 0) return fail(os_error_text(errno));
  if (mode == FileMode::owner_only) ::fchmod(fd, 0600);  // the umask can't widen it, but be explicit
  auto written = write_all(fd, contents);
  if (written && ::fsync(fd) != 0) written = fail(os_error_text(errno));
  if (::close(fd) != 0 && written) written = fail(os_error_text(errno));
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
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
