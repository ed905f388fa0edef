#include "qxbuildtool/validation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/sha.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "core/file_write.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "download.hpp"
#include "qxbuildtool/testing.hpp"
#include "report.hpp"

namespace qxbuildtool {
namespace {

namespace fs = std::filesystem;

// Large reads keep the hash ahead of the disk and the syscall count low. 64 KiB measured faster
// than 1 MiB reads (the piece stays in the core's cache between the copy and the hash) and than
// hashing through a mapping, which loses to page-table work and unmapping once many threads hash
// at once.
constexpr std::size_t kReadBuffer = 1 << 16;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// SHA-256 straight from the library's digest code, without its provider layer: the same
// (processor-accelerated) code that EVP runs for SHA-256, but without EVP's first-use set-up
// (reading the configuration and starting a provider, some milliseconds in which every hashing
// thread waits for the first) or a context to allocate per file.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct Sha256 {
  SHA256_CTX ctx;
  Sha256() { SHA256_Init(&ctx); }
  void update(const unsigned char* data, std::size_t n) { SHA256_Update(&ctx, data, n); }
  void final(unsigned char (&digest)[SHA256_DIGEST_LENGTH]) { SHA256_Final(digest, &ctx); }
};
#pragma GCC diagnostic pop

std::string to_hex(const unsigned char* bytes, unsigned len) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out(std::size_t(len) * 2, '0');
  for (unsigned i = 0; i < len; ++i) {
    out[2 * i] = hex[bytes[i] >> 4];
    out[2 * i + 1] = hex[bytes[i] & 0xf];
  }
  return out;
}

// Digest of an open file from its current position to its end.
core::Result<std::string> sha256_of(int fd) {
  thread_local std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadBuffer]);
  Sha256 md;
  for (;;) {
    ssize_t n = ::read(fd, buffer.get(), kReadBuffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(core::os_error_text(errno));
    }
    if (n == 0) break;
    md.update(buffer.get(), static_cast<std::size_t>(n));
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  md.final(digest);
  return to_hex(digest, SHA256_DIGEST_LENGTH);
}

// The digest, then the size from the same open file.
FileInfo fingerprint_now(const fs::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return {};
  ::posix_fadvise(f.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  auto digest = sha256_of(f.fd);
  if (!digest) return {};
  struct stat st{};
  if (::fstat(f.fd, &st) != 0) return {};
  return FileInfo{std::move(*digest), static_cast<std::uint64_t>(st.st_size)};
}

std::mutex g_seam_m;
std::shared_ptr<const testing::FingerprintSeam> g_seam;

std::shared_ptr<const testing::FingerprintSeam> current_seam() {
  std::lock_guard lock(g_seam_m);
  return g_seam;
}

// Events name a file by its last path component, or by the whole path when it has none.
std::string item_name(const fs::path& path) {
  auto name = path.filename().string();
  if (name.empty() || core::to_valid_utf8(name) != name) return core::path_to_text(path);
  return name;
}

const std::shared_ptr<spdlog::logger>& logger() {
  static auto l = core::log::get("qxbuildtool");
  return l;
}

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

core::Result<std::string> file_sha256(const fs::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return core::fail(core::os_error_text(errno));
  ::posix_fadvise(f.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return sha256_of(f.fd);
}

core::Task<FileInfo> get_file_info(fs::path path) {
  auto seam = current_seam();
  if (seam && seam->before) co_await seam->before(path);
  auto hash = [path] { return fingerprint_now(path); };  // named: see download.cpp
  FileInfo info = co_await core::on_blocking(std::move(hash));
  if (seam && seam->after) seam->after(path);
  co_return info;
}

std::optional<ValidationError> file_info_mismatch(const FileInfo& disk, const FileInfo& expected) {
  if (disk.size == 0) return ValidationError{ValidationError::Missing{}};
  if (disk.size != expected.size) return ValidationError{ValidationError::BadSize{expected.size, disk.size}};
  if (disk.hash != expected.hash) return ValidationError{ValidationError::BadHash{expected.hash, disk.hash}};
  return std::nullopt;
}

core::Task<core::Result<bool>> check_and_repair_file(fs::path path, FileInfo expected, std::optional<std::string> url,
                                                     ValidationCallback callback, std::optional<core::Uuid> build) {
  constexpr int kMaxDownloads = 5;
  const detail::Reporter report{std::move(callback), build.value_or(core::Uuid{}), item_name(path)};
  const std::string path_text = core::path_to_text(path);

  FileInfo disk = co_await get_file_info(path);
  int attempts = 0;
  for (;;) {
    report(Checking{});
    auto mismatch = file_info_mismatch(disk, expected);
    if (!mismatch) {
      report(Passed{expected.size});
      co_return attempts > 0;
    }
    logger()->warn("{} invalid", report.item);
    if (!url) {
      report(Failed{*mismatch, expected.size});
      co_return std::unexpected(mismatch->to_error());
    }
    if (attempts >= kMaxDownloads) {
      report(Failed{*mismatch, expected.size});
      co_return core::fail("Failed to download {} after {} attempts: {}", path_text, attempts, mismatch->text());
    }
    auto fetched = co_await detail::download_file(*url, path, expected, report);
    ++attempts;
    if (fetched) {
      disk = std::move(*fetched);
    } else {
      // The target was left alone: its old fingerprint still holds.
      logger()->warn("Failed to download {}: {}", path_text, fetched.error().message);
    }
  }
}

namespace testing {

void set_fingerprint_seam(std::optional<FingerprintSeam> seam) {
  std::lock_guard lock(g_seam_m);
  g_seam = seam ? std::make_shared<const FingerprintSeam>(std::move(*seam)) : nullptr;
}

}  // namespace testing

}  // namespace qxbuildtool
