#include "builds/ready_markers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "core/file_write.hpp"
#include "core/text.hpp"

namespace builds {
namespace {

namespace fs = std::filesystem;

// A marker is 36 bytes; anything much longer is not one, and is not read whole.
constexpr std::size_t kMarkerReadLimit = 4096;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The marker's text, or nothing when it is not a readable regular file. Opened
// without blocking, so a pipe of that name can't hold the caller.
std::optional<std::string> read_marker(const fs::path& folder) {
  Fd f{::open((folder / kReadyMarker).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (f.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string text(kMarkerReadLimit + 1, '\0');
  std::size_t have = 0;
  while (have < text.size()) {
    ssize_t n = ::read(f.fd, text.data() + have, text.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > kMarkerReadLimit) return std::nullopt;
  text.resize(have);
  // Bytes that are not UTF-8 can't equal an identifier's text, so they need no check of their own.
  return text;
}

}  // namespace

bool is_version_ready(const fs::path& folder, const core::Uuid& version) {
  auto text = read_marker(folder);
  return text && core::trim_ascii(*text) == version.to_string();
}

core::Status write_ready_marker(const fs::path& folder, const core::Uuid& version) {
  const std::string text = version.to_string();
  Fd f{::open((folder / kReadyMarker).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644)};
  if (f.fd < 0) return core::fail(core::os_error_text(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(f.fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(core::os_error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(std::exchange(f.fd, -1)) != 0) return core::fail(core::os_error_text(errno));
  return {};
}

std::optional<fs::path> find_ready_sibling_dir(const fs::path& root, const core::Uuid& version,
                                               const std::function<bool(const fs::path& folder)>& skip) {
  std::error_code ec;
  fs::directory_iterator listing(root, ec);
  if (ec) return std::nullopt;
  const std::string own_name = version.to_string();
  std::optional<fs::path> best;
  struct timespec best_time {};
  // An entry whose marker or time can't be read is passed over. Only a failed read of the
  // listing itself ends it: the iterator can't step past that.
  for (const fs::directory_iterator end; listing != end; listing.increment(ec)) {
    if (ec) break;
    const auto& entry = *listing;
    if (entry.path().filename().native() == own_name) continue;
    if (skip && skip(entry.path())) continue;
    if (!has_ready_marker(entry.path())) continue;
    // The entry's own time: a link's, not its target's.
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    const auto& t = st.st_mtim;
    if (!best || t.tv_sec > best_time.tv_sec || (t.tv_sec == best_time.tv_sec && t.tv_nsec >= best_time.tv_nsec)) {
      best = entry.path();
      best_time = t;
    }
  }
  if (!best) return std::nullopt;
  return root / best->filename();
}

bool has_ready_marker(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / kReadyMarker, ec);
}

}  // namespace builds
