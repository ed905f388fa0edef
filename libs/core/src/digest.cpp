#include "core/digest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/sha.h>

#include <cerrno>
#include <memory>

#include "core/file_write.hpp"

namespace core {
namespace {

// Large reads keep the hash ahead of the disk and the syscall count low. 64 KiB measured faster
// than 1 MiB reads (the piece stays in the core's cache between the copy and the hash) and than
// hashing through a mapping, which loses to page-table work and unmapping once many threads hash
// at once.
constexpr std::size_t kReadBuffer = 1 << 16;

// SHA-256 straight from the library's digest code, without its provider layer: the same
// (processor-accelerated) code that EVP runs for SHA-256, but without EVP's first-use set-up
// (reading the configuration and starting a provider, some milliseconds in which every hashing
// thread waits for the first) or a context to allocate per file.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct Sha256 {
  SHA256_CTX ctx;
  Sha256() { SHA256_Init(&ctx); }
  void update(const void* data, std::size_t n) { SHA256_Update(&ctx, data, n); }
  std::string hex() {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256_Final(digest, &ctx);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(2 * SHA256_DIGEST_LENGTH, '0');
    for (std::size_t i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
      out[2 * i] = digits[digest[i] >> 4];
      out[2 * i + 1] = digits[digest[i] & 0xf];
    }
    return out;
  }
};
#pragma GCC diagnostic pop

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string sha256_hex(std::string_view data) {
  Sha256 md;
  md.update(data.data(), data.size());
  return md.hex();
}

Result<std::string> open_file_sha256(int fd) {
  thread_local std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadBuffer]);
  Sha256 md;
  for (;;) {
    ssize_t n = ::read(fd, buffer.get(), kReadBuffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    md.update(buffer.get(), static_cast<std::size_t>(n));
  }
  return md.hex();
}

Result<std::string> file_sha256(const std::filesystem::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return fail(os_error_text(errno));
  ::posix_fadvise(f.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return open_file_sha256(f.fd);
}

}  // namespace core
