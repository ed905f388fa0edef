/*
 * Packs log and state files into a single ZIP and hands its path to a callback that shows it. A
 * free name is first claimed by creating an empty file, then minizip writes the archive over it,
 * entry by entry, through one writer that stamps them alike. Each source is listed, checked by
 * path, opened, checked again by descriptor and copied up to the size it had then, through a
 * masker for per-launch logs. The archive is complete only after the final close has written its
 * directory, so that close is checked as well. The command runs both the packing and the showing
 * off the coroutine's own thread of control.
 */
#include "diagnostics/log_package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <system_error>
#include <vector>

#include "core/file_write.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace diagnostics {
namespace {

namespace fs = std::filesystem;

constinit core::log::Target kGravlinLog{"gravlin"};

// Call this straight after the failing ZIP call: for ZIP_ERRNO the text comes from errno, which a
// later call may overwrite.
std::string zip_error_text(int code) {
  switch (code) {
    case ZIP_ERRNO: return core::os_error_text(errno);
    case ZIP_PARAMERROR: return "invalid ZIP parameter";
    case ZIP_BADZIPFILE: return "bad ZIP file";
    case ZIP_INTERNALERROR: return "internal ZIP error";
    default: return fmt::format("ZIP error {}", code);
  }
}

// Reserves the package's name: the first of "logs_{s}.zip", "logs_{s}_2.zip", ... not yet there.
core::Result<fs::path> reserve_package(const fs::path& dir, long long seconds) {
  // The first try has no suffix and the last is "_999", so a folder full of names for one second
  // ends in an error and not an endless loop.
  for (int n = 1; n < 1000; ++n) {
    const std::string name = n == 1 ? fmt::format("logs_{}.zip", seconds) : fmt::format("logs_{}_{}.zip", seconds, n);
    const fs::path path = dir / name;
    // O_EXCL makes the check and the creation one step, so two packages started together can't
    // both take a name. The empty file left behind holds the name until the archive is written
    // into it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // Only a taken name is worth another number; a missing permission or a full disk would fail
    // the same way for each.
    if (errno != EEXIST) return core::fail(core::os_error_text(errno));
  }
  return core::fail("Too many log packages in one second");
}

// Closes the archive on the early error returns. The normal end releases the handle first and
// closes it itself, because a deleter can't report a result.
struct ZipClose {
  void operator()(void* zf) const {
    if (zf) zipClose(zf, nullptr);
  }
};

// Chooses only the wording of the warning in add: logs are named by source path, state files by
// entry name.
enum class Group { logs, state };

// Adds entries one after another to an archive it borrows: the caller opens the handle, keeps it
// alive and closes it.
class PackageWriter {
 public:
  PackageWriter(zipFile zf, std::chrono::system_clock::time_point now) : zf_(zf) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&t, &utc);
    // minizip takes the month from 0 but the full year, so March 2026 goes in as 2 and 126 + 1900
    // = 2026. ZIP times count in steps of two seconds, so an odd second is stored as the even one
    // before it.
    info_.tmz_date = {static_cast<uInt>(utc.tm_sec),  static_cast<uInt>(utc.tm_min),
                      static_cast<uInt>(utc.tm_hour), static_cast<uInt>(utc.tm_mday),
                      static_cast<uInt>(utc.tm_mon),  static_cast<uInt>(utc.tm_year + 1900)};
    // Zero tells minizip to build the time from tmz_date; another value would be used in its
    // place.
    info_.dosDate = 0;
    info_.internal_fa = 0;
    info_.external_fa = 0100644u << 16;  // a regular file, rw-r--r--
  }

  // The entry is opened before its source. A source that can't be opened returns an error, which
  // ends the whole package, while a failure during the copy is only logged: the entry keeps what
  // was written so far and packing goes on.
  core::Status add(const fs::path& source, const std::string& entry_name, Group group, bool mask_tokens) {
    struct stat st {};
    // Only what was written when its turn came: a log still being appended to stops there.
    const bool known_size = ::stat(source.c_str(), &st) == 0;
    // The entry's header is written before its data, so the 64-bit form has to be chosen from the
    // size in advance. It is needed from 0xffffffff bytes, the value the 32-bit size fields
    // reserve.
    const bool zip64 = known_size && static_cast<unsigned long long>(st.st_size) >= 0xffffffffull;
    // The high byte names Unix as the host system, which makes unpackers read the upper half of
    // external_fa as a file mode.
    constexpr uLong kMadeByUnix = 3u << 8 | 20u;
    constexpr uLong kUtf8Names = 1u << 11;
    // The negative window size asks for raw Deflate, since a ZIP entry carries no zlib header.
    if (int rc = zipOpenNewFileInZip4_64(zf_, entry_name.c_str(), &info_, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6,
                                         0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix,
                                         kUtf8Names, zip64 ? 1 : 0);
        rc != ZIP_OK)
      return core::fail(zip_error_text(rc));

    auto fd = detail::open_regular_file(source);
    if (!fd) {
      // An open entry must be closed before the archive can be closed or take another one.
      zipCloseFileInZip(zf_);
      return std::unexpected(fd.error());
    }
    core::Status copied;
    if (fd->kind_error) copied = std::unexpected(*fd->kind_error);
    else copied = copy(fd->fd, fd->size, mask_tokens);
    if (!copied) {
      if (group == Group::logs)
        kGravlinLog->warn("Failed to copy file {} to log package: {}", core::path_to_text(source), copied.error().message);
      else
        kGravlinLog->warn("Failed to copy {} to log package: {}", entry_name, copied.error().message);
    }
    ::close(fd->fd);
    zipCloseFileInZip(zf_);
    return {};
  }

 private:
  // Copies at most `left` source bytes. With the 64 KiB buffer, 150000 bytes take reads of up to
  // 65536, 65536 and 18928.
  core::Status copy(int fd, std::uint64_t left, bool mask_tokens) {
    // One masker for the whole file, so a flag or value cut by the end of a buffer is still
    // recognised, and none of its state reaches the next file.
    TokenMasker masker;
    while (left > 0) {
      const ssize_t n = ::read(fd, buffer_.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), left)));
      if (n < 0) {
        // A signal interrupted the read before it got data, so the same read is tried again.
        if (errno == EINTR) continue;
        return core::fail(core::os_error_text(errno));
      }
      // The file became shorter after it was opened; the entry ends here.
      if (n == 0) break;
      left -= static_cast<std::uint64_t>(n);
      std::string_view piece(buffer_.data(), static_cast<std::size_t>(n));
      // Declared outside the condition because `piece` may point into it until the write below is
      // done.
      std::string masked;
      if (mask_tokens) piece = masked = masker.feed(piece);
      if (int rc = zipWriteInFileInZip(zf_, piece.data(), static_cast<unsigned>(piece.size())); rc != ZIP_OK)
        return core::fail(zip_error_text(rc));
    }
    return {};
  }

  zipFile zf_;
  zip_fileinfo info_{};
  std::vector<char> buffer_ = std::vector<char>(64 * 1024);
};

// Follows links, and answers false on an error, so an entry that vanished after the listing is
// passed over.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The folder's entries in listing order; nothing when it can't be listed, unreadable entries left out.
std::vector<fs::path> list(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  // An error while advancing ends the loop but keeps the paths gathered before it.
  for (; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  return out;
}

}  // namespace

namespace detail {

core::Result<OpenedSource> open_regular_file(const fs::path& path) {
  // Never blocks: a pipe put in the file's place after its type was looked at is opened without
  // waiting for a writer, and then refused by what the descriptor itself is.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return core::fail(core::os_error_text(errno));
  // The size stays 0 unless the descriptor proves to be a regular file.
  OpenedSource opened{fd, 0, std::nullopt};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    opened.kind_error = core::Error{core::os_error_text(errno)};
  } else if (!S_ISREG(st.st_mode)) {
    opened.kind_error = core::Error{"not a regular file"};
  } else {
    opened.size = static_cast<std::uint64_t>(st.st_size);
  }
  return opened;
}

}  // namespace detail

core::Result<fs::path> write_log_package(const LogSources& sources, std::chrono::system_clock::time_point now) {
  struct stat st {};
  // Creation is tried only when the path can't be looked up, which leaves an existing folder, or a
  // link to one, alone.
  if (::stat(sources.log_packages_dir.c_str(), &st) != 0) {
    std::error_code ec;
    fs::create_directories(sources.log_packages_dir, ec);
    if (ec) return core::fail(core::os_error_text(ec.value()));
  }
  // Fractions are cut off, so times 0.4 and 0.9 into one second ask for the same name and are told
  // apart by the suffix.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  auto path = reserve_package(sources.log_packages_dir, seconds);
  if (!path) return std::unexpected(path.error());

  // Cleared so that a null handle without a system error isn't explained by an old errno.
  errno = 0;
  std::unique_ptr<void, ZipClose> zf(zipOpen64(path->c_str(), APPEND_STATUS_CREATE));
  if (!zf) return core::fail(errno ? core::os_error_text(errno) : std::string("cannot start the ZIP archive"));
  PackageWriter writer(zf.get(), now);

  for (const auto& entry : list(sources.launcher_logs_dir)) {
    // The comparison is case-sensitive and looks at the last extension only: "X.LOG" and
    // "notes.log.txt" stay out.
    if (!is_file(entry) || entry.extension() != ".log") continue;
    if (auto added = writer.add(entry, core::path_to_text(entry.filename()), Group::logs, false); !added)
      return std::unexpected(added.error());
  }
  // Exactly one level deep: files lying beside the launch folders and folders inside them are
  // passed over.
  for (const auto& launch : list(sources.unity_logs_dir)) {
    if (!is_dir(launch)) continue;
    const std::string folder = core::path_to_text(launch.filename());
    for (const auto& entry : list(launch)) {
      if (!is_file(entry)) continue;
      if (auto added = writer.add(entry, folder + "/" + core::path_to_text(entry.filename()), Group::logs, true); !added)
        return std::unexpected(added.error());
    }
  }
  for (const char* name : {"config.json", "launch_profiles.json", "player_prefs.upp"}) {
    const fs::path file = sources.app_data_dir / name;
    if (!is_file(file)) continue;
    if (auto added = writer.add(file, name, Group::state, false); !added) return std::unexpected(added.error());
  }

  errno = 0;
  // Released first so the deleter can't close the handle a second time.
  if (int rc = zipClose(zf.release(), nullptr); rc != ZIP_OK) return core::fail(zip_error_text(rc));
  return path;
}

// Both parameters are taken by value, so they live in the coroutine's frame across the waits,
// where the lambdas refer to them.
core::Task<core::Result<std::optional<std::string>>> create_log_package(LogSources sources, RevealFn reveal) {
  kGravlinLog->debug("create_log_package");
  auto path = co_await core::on_blocking([&] { return write_log_package(sources, std::chrono::system_clock::now()); });
  if (!path) co_return std::unexpected(path.error());
  // An empty `reveal` counts as not shown. A failing one does too: its error is dropped, since the
  // package exists and its path is still a useful answer.
  const bool shown = reveal && co_await core::on_blocking([&] { return reveal(*path).has_value(); });
  if (shown) co_return std::optional<std::string>();
  co_return std::optional<std::string>(core::path_to_text(*path));
}

}  // namespace diagnostics
