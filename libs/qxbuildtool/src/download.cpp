#include "download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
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

const std::shared_ptr<spdlog::logger>& logger() {
  static auto l = core::log::get("qxbuildtool::util");
  return l;
}

// One client for every download of the library, so connections and TLS sessions are reused across
// files. Replaced clients stay alive: downloads may still run on them.
std::mutex g_client_m;
std::atomic<core::http::Client*> g_client{nullptr};
std::vector<std::unique_ptr<core::http::Client>>* g_clients = new std::vector<std::unique_ptr<core::http::Client>>;

// Every client made stays alive (and reachable) until the process ends.
core::Result<core::http::Client*> make_client(core::http::ClientOptions options) {
  auto c = core::http::Client::create(std::move(options));
  if (!c) return std::unexpected(c.error());
  std::lock_guard lock(g_client_m);
  g_clients->push_back(std::move(*c));
  return g_clients->back().get();
}

core::Result<core::http::Client*> download_client() {
  if (auto* c = g_client.load(std::memory_order_acquire)) return c;
  static std::mutex first_m;  // concurrent first callers wait for one client
  std::lock_guard lock(first_m);
  if (auto* c = g_client.load(std::memory_order_relaxed)) return c;
  auto c = make_client(testing::default_download_client_options());
  if (c) g_client.store(*c, std::memory_order_release);
  return c;
}

// A temporary file beside the target, removed unless it was moved into place.
class TempFile {
 public:
  explicit TempFile(fs::path p) : path_(std::move(p)) {}
  ~TempFile() {
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove(path_, ec);
    }
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const fs::path& path() const { return path_; }
  void moved() { path_.clear(); }

 private:
  fs::path path_;
};

fs::path temp_path_for(const fs::path& target) {
  auto bytes = core::Uuid::random_v4().bytes();
  auto tag = fmt::format("{:02x}{:02x}{:02x}{:02x}", bytes[0], bytes[1], bytes[2], bytes[3]);
  return target.parent_path() / fmt::format(".{}.{}.download", target.filename().string(), tag);
}

core::Status create_empty(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return core::fail("cannot create {}: {}", core::path_to_text(path), core::os_error_text(errno));
  ::close(fd);
  return {};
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

core::Status copy_local(const fs::path& source, const fs::path& temp) {
  std::error_code ec;
  fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec);
  if (ec) return core::fail("cannot copy {}: {}", core::path_to_text(source), core::os_error_text(ec.value()));
  return {};
}

core::Task<core::Status> fetch_local(fs::path source, fs::path temp, detail::Reporter report) {
  // Lambdas are named before they are awaited: g++ 12 mishandles a closure temporary inside a
  // co_await expression.
  auto measure = [source] { return source_size(source); };
  auto size = co_await core::on_blocking(std::move(measure));
  if (!size) co_return std::unexpected(size.error());
  report(DownloadProgress{0, *size});
  auto copy = [source, temp] { return copy_local(source, temp); };
  auto copied = co_await core::on_blocking(std::move(copy));
  if (!copied) co_return copied;
  report(DownloadProgress{*size, *size});
  co_return core::Status{};
}

core::Task<core::Status> fetch_remote(std::string url, fs::path temp, detail::Reporter report) {
  auto client = download_client();
  if (!client) co_return std::unexpected(client.error());
  auto permit = co_await download_limit().acquire();
  // Called on the HTTP client's thread, one piece after the other.
  auto progress = [report, announced = false](std::uint64_t received, std::optional<std::uint64_t> total) mutable {
    if (!announced) {
      announced = true;
      report(DownloadProgress{0, total.value_or(0)});
    }
    report(DownloadProgress{received, total.value_or(0)});
  };
  auto response = co_await (*client)->download(url, temp, std::move(progress));
  if (!response) co_return std::unexpected(response.error());
  // Only a 2xx body is a candidate for the file; an error page never reaches the disk.
  if (!response->ok()) co_return core::fail("{} answered with status {}", url, response->status);
  co_return core::Status{};
}

}  // namespace

namespace testing {

void use_download_client(core::http::ClientOptions options) {
  auto c = make_client(std::move(options));
  if (!c) {
    logger()->error("{}", c.error().message);
    return;
  }
  g_client.store(*c, std::memory_order_release);
}

}  // namespace testing

namespace detail {

core::Task<core::Result<FileInfo>> download_file(std::string url, fs::path target, FileInfo expected,
                                                 Reporter report) {
  logger()->info("Downloading {} to {}", url, core::path_to_text(target));
  TempFile temp(temp_path_for(target));
  auto create = [p = temp.path()] { return create_empty(p); };
  auto created = co_await core::on_blocking(std::move(create));
  if (!created) co_return std::unexpected(created.error());
  report(DownloadProgress{0, 0});

  auto source = local_source(url);
  core::Status fetched;
  if (source) {
    fetched = co_await fetch_local(*source, temp.path(), report);
  } else {
    fetched = co_await fetch_remote(url, temp.path(), report);
  }
  if (!fetched) co_return std::unexpected(fetched.error());

  FileInfo got = co_await get_file_info(temp.path());
  if (!check_file_info(got, expected)) {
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
