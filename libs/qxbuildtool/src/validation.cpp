/*
 * Compares a file on disk with the size and hash the manifest gives and, when a URL is supplied,
 * downloads it again until it matches or the attempts run out. check_and_repair_file gets a
 * fingerprint from get_file_info, judges it with file_info_mismatch and reports each verdict to
 * the callback. A successful download returns a new fingerprint, which the next round of the loop
 * judges. The only state shared between calls is the test seam, which is read and replaced under a
 * mutex.
 */
#include "qxbuildtool/validation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "core/digest.hpp"
#include "core/file_write.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "download.hpp"
#include "qxbuildtool/testing.hpp"
#include "report.hpp"

namespace qxbuildtool {
namespace {

namespace fs = std::filesystem;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The digest, then the size from the same open file.
FileInfo fingerprint_now(const fs::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  // An unopened or unreadable file gives an empty FileInfo, whose size of 0 file_info_mismatch
  // turns into Missing.
  if (f.fd < 0) return {};
  ::posix_fadvise(f.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  auto digest = core::open_file_sha256(f.fd);
  if (!digest) return {};
  struct stat st{};
  if (::fstat(f.fd, &st) != 0) return {};
  return FileInfo{std::move(*digest), static_cast<std::uint64_t>(st.st_size)};
}

std::mutex g_seam_m;
std::shared_ptr<const testing::FingerprintSeam> g_seam;

// Returns a counted reference, so a seam replaced in mid-check stays alive for the coroutine using
// it, and the lock is not held across a co_await.
std::shared_ptr<const testing::FingerprintSeam> current_seam() {
  std::lock_guard lock(g_seam_m);
  return g_seam;
}

// Events name a file by its last path component, or by the whole path when it has none.
std::string item_name(const fs::path& path) {
  auto name = path.filename().string();
  // A name that is not valid UTF-8 falls back to the whole path as well.
  if (name.empty() || core::to_valid_utf8(name) != name) return core::path_to_text(path);
  return name;
}

constinit core::log::Target kQxbuildtoolLog{"qxbuildtool"};

}  // namespace

std::string ValidationError::text() const {
  struct Visitor {
    std::string operator()(const BadSize& e) const {
      return fmt::format("Bad size: {} (disk) vs {} (manifest)", e.actual, e.expected);
    }
    std::string operator()(const BadHash& e) const {
      return fmt::format("Bad hash: {} (disk) vs {} (manifest)", e.actual, e.expected);
    }
    std::string operator()(const Missing&) const { return "File missing"; }
  };
  return std::visit(Visitor{}, kind);
}

std::string ValidationError::debug_text() const {
  struct Visitor {
    std::string operator()(const BadSize& e) const {
      return fmt::format("BadSize {{ expected: {}, actual: {} }}", e.expected, e.actual);
    }
    std::string operator()(const BadHash& e) const {
      return fmt::format("BadHash {{ expected: {:?}, actual: {:?} }}", e.expected, e.actual);
    }
    std::string operator()(const Missing&) const { return "Missing"; }
  };
  return std::visit(Visitor{}, kind);
}

ValidationCallback make_validation_callback(ValidationCallbackFn fn) {
  return std::make_shared<const ValidationCallbackFn>(std::move(fn));
}

core::Task<FileInfo> get_file_info(fs::path path) {
  auto seam = current_seam();
  if (seam && seam->before) co_await seam->before(path);
  auto hash = [path] { return fingerprint_now(path); };  // named: see download.cpp
  FileInfo info = co_await core::on_blocking(std::move(hash));
  if (seam && seam->after) seam->after(path);
  co_return info;
}

// Size 0 is tested first, so an empty file counts as Missing whatever size was expected. With 100
// bytes expected and 5 on disk the result is BadSize{100, 5}, and the hashes are not compared.
std::optional<ValidationError> file_info_mismatch(const FileInfo& disk, const FileInfo& expected) {
  if (disk.size == 0) return ValidationError{ValidationError::Missing{}};
  if (disk.size != expected.size) return ValidationError{ValidationError::BadSize{expected.size, disk.size}};
  if (disk.hash != expected.hash) return ValidationError{ValidationError::BadHash{expected.hash, disk.hash}};
  return std::nullopt;
}

// Gives false when the file was already intact, true when it took at least one download, and an
// error when it is still wrong.
core::Task<core::Result<bool>> check_and_repair_file(fs::path path, FileInfo expected, std::optional<std::string> url,
                                                     ValidationCallback callback, std::optional<core::Uuid> build) {
  constexpr int kMaxDownloads = 5;
  const detail::Reporter report{std::move(callback), build.value_or(core::Uuid{}), item_name(path)};
  const std::string path_text = core::path_to_text(path);

  FileInfo disk = co_await get_file_info(path);
  int attempts = 0;
  // One check comes before any download and one follows each, so five failed attempts make six
  // Checking events before the limit ends the loop.
  for (;;) {
    report(Checking{});
    auto mismatch = file_info_mismatch(disk, expected);
    if (!mismatch) {
      report(Passed{expected.size});
      co_return attempts > 0;
    }
    kQxbuildtoolLog->warn("{} invalid", report.item);
    if (!url) {
      report(Failed{*mismatch, expected.size});
      co_return std::unexpected(mismatch->to_error());
    }
    if (attempts >= kMaxDownloads) {
      report(Failed{*mismatch, expected.size});
      co_return core::fail("Failed to download {} after {} attempts: {}", path_text, attempts, mismatch->text());
    }
    auto fetched = co_await detail::download_file(*url, path, expected, report);
    // A download that failed counts too; otherwise an unreachable server would keep the loop
    // running for ever.
    ++attempts;
    if (fetched) {
      disk = std::move(*fetched);
    } else {
      // The target was left alone: its old fingerprint still holds.
      kQxbuildtoolLog->warn("Failed to download {}: {}", path_text, fetched.error().message);
    }
  }
}

namespace testing {

// Passing nullopt removes the seam. A get_file_info call already under way keeps the one it
// started with.
void set_fingerprint_seam(std::optional<FingerprintSeam> seam) {
  std::lock_guard lock(g_seam_m);
  g_seam = seam ? std::make_shared<const FingerprintSeam>(std::move(*seam)) : nullptr;
}

}  // namespace testing

}  // namespace qxbuildtool
