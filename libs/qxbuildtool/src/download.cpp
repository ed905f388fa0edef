// g++ 12 pairs Asio's recycling frame allocator with the wrong delete in download_file and warns;
// the pairing is Asio's own and correct.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/file_write.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "qxbuildtool/limits.hpp"
#include "qxbuildtool/testing.hpp"

namespace qxbuildtool {

namespace testing {

core::http::ClientOptions default_download_client_options() {
  core::http::ClientOptions o;
  // No user agent and no total deadline (a big file may take long); a transfer that goes silent
  // for a minute is given up, so it can't hold its download permit forever.
  o.stall_timeout = std::chrono::seconds(60);
  return o;
}

}  // namespace testing

namespace {

namespace fs = std::filesystem;

constinit core::log::Target kUtilLog{"qxbuildtool::util"};

// The library's download clients. Each client is one curl multi handle on a thread of its own, and
// one thread decrypts and writes at most a core's worth: one client per download permit lets the
// parallel downloads use as many cores as there are downloads. Each keeps its connections and TLS
// sessions for the files that follow. Clients are never freed (downloads may still run on a
// replaced set).
constexpr std::size_t kEngines = 10;

struct Engine {
  core::http::Client* client = nullptr;
  std::atomic<int> active{0};  // downloads running on it
};

struct EngineSet {
  std::vector<std::unique_ptr<core::http::Client>> owned;
  Engine engines[kEngines];
};

std::atomic<EngineSet*> g_engines{nullptr};
std::vector<EngineSet*>* g_all_sets = new std::vector<EngineSet*>;  // keeps every set reachable

core::Result<EngineSet*> make_engines(const core::http::ClientOptions& options) {
  auto set = std::make_unique<EngineSet>();
  for (auto& e : set->engines) {
    auto c = core::http::Client::create(options);
    if (!c) return std::unexpected(c.error());
    e.client = c->get();
    set->owned.push_back(std::move(*c));
  }
  static std::mutex m;
  std::lock_guard lock(m);
  g_all_sets->push_back(set.get());
  return set.release();
}

core::Result<EngineSet*> engines() {
  if (auto* s = g_engines.load(std::memory_order_acquire)) return s;
  static std::mutex first_m;  // concurrent first callers wait for one set
  std::lock_guard lock(first_m);
  if (auto* s = g_engines.load(std::memory_order_relaxed)) return s;
  auto s = make_engines(testing::default_download_client_options());
  if (s) g_engines.store(*s, std::memory_order_release);
  return s;
}

// The engine with the fewest downloads running, held for one download.
class EngineLease {
 public:
  explicit EngineLease(EngineSet& set) {
    engine_ = &set.engines[0];
    for (auto& e : set.engines) {
      if (e.active.load(std::memory_order_relaxed) < engine_->active.load(std::memory_order_relaxed)) engine_ = &e;
    }
    ++engine_->active;
  }
  ~EngineLease() { --engine_->active; }
  EngineLease(const EngineLease&) = delete;
  EngineLease& operator=(const EngineLease&) = delete;
  core::http::Client& client() const { return *engine_->client; }

 private:
  Engine* engine_;
};

// A temporary file beside the target: once created it is ours, and removed unless it was moved
// into place. It is written through the descriptor that created it: reopening it with truncation
// would make ext4 flush the file to disk on every close, on the writer's thread.
class TempFile {
 public:
  explicit TempFile(fs::path p) : path_(std::move(p)), claim_(path_) {}
  ~TempFile() {
    close();
    if (owned_) {
      std::error_code ec;
      fs::remove(path_, ec);
    }
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const fs::path& path() const { return path_; }
  int fd() const { return fd_; }
  void created(int fd) {
    fd_ = fd;
    owned_ = true;
  }
  // Every byte written stays in the file (the page cache has it); nothing is flushed to disk here.
  void close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  void moved() { owned_ = false; }

 private:
  fs::path path_;
  core::TemporaryFileClaim claim_;  // a sweep of leftovers spares it
  int fd_ = -1;
  bool owned_ = false;
};

// ".<target's name>.<8 hex digits>.download"
fs::path temp_path_for(const fs::path& target) {
  auto bytes = core::Uuid::random_v4().bytes();
  auto tag = fmt::format("{:02x}{:02x}{:02x}{:02x}", bytes[0], bytes[1], bytes[2], bytes[3]);
  return target.parent_path() / fmt::format(".{}.{}.download", target.filename().string(), tag);
}

core::Result<int> create_new(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return core::fail("cannot create {}: {}", core::path_to_text(path), core::os_error_text(errno));
  return fd;
}

// "file:///srv/build/x" is the local file "/srv/build/x": the path after "file://", unchanged (no
// percent-decoding).
std::optional<fs::path> local_source(const std::string& url) {
  if (url.size() >= 8 && url.starts_with("file:///")) return fs::path(url.substr(7));
  return std::nullopt;
}

core::Result<std::uint64_t> source_size(const fs::path& source) {
  struct stat st{};
  if (::stat(source.c_str(), &st) != 0) {
    return core::fail("cannot read {}: {}", core::path_to_text(source), core::os_error_text(errno));
  }
  return static_cast<std::uint64_t>(st.st_size);
}

// The whole source into `out` (an empty file), in the kernel where it can.
core::Status copy_local(const fs::path& source, int out) {
  auto failed = [&](int err) { return core::fail("cannot copy {}: {}", core::path_to_text(source), core::os_error_text(err)); };
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return failed(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{in};
  bool in_kernel = true;
  std::vector<char> buffer;
  for (;;) {
    ssize_t n;
    if (in_kernel) {
      n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        in_kernel = false;  // nothing was copied by the failed call
        buffer.resize(1 << 20);
        continue;
      }
    } else {
      n = ::read(in, buffer.data(), buffer.size());
      if (n > 0) {
        for (ssize_t done = 0; done < n;) {
          ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
          if (w < 0 && errno == EINTR) continue;
          if (w < 0) return failed(errno);
          done += w;
        }
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    if (n == 0) return {};
  }
}

core::Task<core::Status> fetch_local(fs::path source, const TempFile& temp, detail::Reporter report) {
  // Lambdas are named before they are awaited: g++ 12 mishandles a closure temporary inside a
  // co_await expression.
  auto measure = [source] { return source_size(source); };
  auto size = co_await core::on_blocking(std::move(measure));
  if (!size) co_return std::unexpected(size.error());
  report(DownloadProgress{0, *size});
  auto copy = [source, fd = temp.fd()] { return copy_local(source, fd); };
  auto copied = co_await core::on_blocking(std::move(copy));
  if (!copied) co_return copied;
  report(DownloadProgress{*size, *size});
  co_return core::Status{};
}

core::Task<core::Status> fetch_remote(std::string url, const TempFile& temp, detail::Reporter report) {
  auto set = engines();
  if (!set) co_return std::unexpected(set.error());
  auto permit = co_await download_limit().acquire();
  EngineLease engine(**set);
  // Called on the HTTP client's thread, one piece after the other.
  auto progress = [report, announced = false](std::uint64_t received, std::optional<std::uint64_t> total) mutable {
    if (!announced) {
      announced = true;
      report(DownloadProgress{0, total.value_or(0)});
    }
    report(DownloadProgress{received, total.value_or(0)});
  };
  auto response = co_await engine.client().download(url, temp.fd(), temp.path(), std::move(progress));
  if (!response) co_return std::unexpected(response.error());
  // Only a 2xx body is a candidate for the file; an error page never reaches the disk.
  if (!response->ok()) co_return core::fail("{} answered with status {}", url, response->status);
  co_return core::Status{};
}

}  // namespace

namespace testing {

void use_download_client(core::http::ClientOptions options) {
  auto s = make_engines(options);
  if (!s) {
    kUtilLog->error("{}", s.error().message);
    return;
  }
  g_engines.store(*s, std::memory_order_release);
}

}  // namespace testing

namespace detail {

bool is_download_temporary(std::string_view name) {
  constexpr std::string_view suffix = ".download";
  // "." + a name of at least one character + "." + 8 hex digits + suffix
  if (name.size() < 1 + 1 + 1 + 8 + suffix.size() || name.front() != '.' || !name.ends_with(suffix)) return false;
  auto tag = name.substr(name.size() - suffix.size() - 8, 8);
  return tag.find_first_not_of("0123456789abcdef") == std::string_view::npos && name[name.size() - suffix.size() - 9] == '.';
}

void remove_leftover_downloads(const fs::path& folder) {
  for (const auto& removed : core::remove_leftover_temporaries(folder, is_download_temporary))
    kUtilLog->debug("Removed the leftover {}", core::path_to_text(removed));
}

core::Task<core::Result<FileInfo>> download_file(std::string url, fs::path target, FileInfo expected,
                                                 Reporter report) {
  kUtilLog->info("Downloading {} to {}", url, core::path_to_text(target));
  TempFile temp(temp_path_for(target));
  auto create = [p = temp.path()] { return create_new(p); };
  auto created = co_await core::on_blocking(std::move(create));
  if (!created) co_return std::unexpected(created.error());
  temp.created(*created);
  report(DownloadProgress{0, 0});

  auto source = local_source(url);
  core::Status fetched;
  if (source) {
    fetched = co_await fetch_local(*source, temp, report);
  } else {
    fetched = co_await fetch_remote(url, temp, report);
  }
  temp.close();
  if (!fetched) co_return std::unexpected(fetched.error());

  FileInfo got = co_await get_file_info(temp.path());
  if (!file_info_mismatch(got, expected)) {
    auto place = [from = temp.path(), to = target]() -> core::Status {
      std::error_code ec;
      fs::rename(from, to, ec);
      if (ec) return core::fail("cannot replace {}: {}", core::path_to_text(to), core::os_error_text(ec.value()));
      return {};
    };
    auto placed = co_await core::on_blocking(std::move(place));
    if (!placed) co_return std::unexpected(placed.error());
    temp.moved();
  }
  co_return got;
}

}  // namespace detail

}  // namespace qxbuildtool
