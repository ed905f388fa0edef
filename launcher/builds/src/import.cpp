// The manifest of import_version: downloaded from an http(s) URL into a temporary file, or read
// from a file path, then registered.
#include <fcntl.h>
#include <unistd.h>


#include <cerrno>

#include "builds/commands.hpp"
#include "builds/testing.hpp"
#include "core/file_write.hpp"
#include "core/json_writer.hpp"
#include "jobs.hpp"
#include "qxbuildtool/limits.hpp"
#include "state/versions.hpp"

namespace builds {
namespace {

namespace fs = std::filesystem;
using detail::kGravlinLog;

// A reply beyond the most a manifest may be is not one.
constexpr std::uint64_t kManifestCap = qxbuildtool::max_manifest_bytes;

core::http::ClientOptions import_client_options() {
  core::http::ClientOptions o;
  // No user agent and no total deadline, like the build library's downloads; a transfer that goes
  // silent for a minute is given up.
  o.stall_timeout = std::chrono::seconds(60);
  o.max_body_bytes = kManifestCap;
  return o;
}

std::mutex g_client_m;
core::http::Client* g_client = nullptr;  // never freed: a replaced one may still be in use

core::http::Client& import_client() {
  std::lock_guard lock(g_client_m);
  if (!g_client) {
    auto made = core::http::Client::create(import_client_options());
    if (!made) throw std::runtime_error(made.error().message);
    g_client = made->release();
  }
  return *g_client;
}

core::Task<core::Result<std::string>> download_text(std::string url) {
  auto permit = co_await qxbuildtool::download_limit().acquire();
  // Named, not a temporary of the co_await expression (which g++ 12 destroys twice).
  core::http::Request request(core::http::Method::get, std::move(url));
  auto response = co_await import_client().send(std::move(request));
  if (!response) co_return std::unexpected(response.error());
  // The status is not looked at: an error page is no manifest, and reading it says so.
  co_return std::move(response->body);
}

// A file of its own in the system's temporary folder, removed whatever happens.
class TempFile {
 public:
  TempFile() {
    std::error_code ec;
    path_ = fs::temp_directory_path(ec) / core::Uuid::random_v4().to_string();
    if (ec) path_.clear();
  }
  ~TempFile() {
    if (created_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  core::Status write(std::string_view bytes) {
    if (path_.empty()) return core::fail("no temporary folder");
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return core::fail(core::os_error_text(errno));
    created_ = true;
    while (!bytes.empty()) {
      ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        int e = errno;
        ::close(fd);
        return core::fail(core::os_error_text(e));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) return core::fail(core::os_error_text(errno));
    return {};
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  bool created_ = false;
};

core::Task<core::Result<qxbuildtool::Version>> read_manifest(std::string uri) {
  // Only the lower-case schemes are URLs; anything else names a file.
  if (!uri.starts_with("http")) co_return qxbuildtool::load_version_manifest(fs::path(uri));
  auto body = co_await download_text(std::move(uri));
  if (!body) co_return std::unexpected(body.error());
  TempFile file;
  if (auto written = file.write(*body); !written) co_return std::unexpected(written.error());
  co_return qxbuildtool::load_version_manifest(file.path());
}

std::string json_text(std::string_view s) {
  std::string out;
  core::json::append_quoted(out, s);
  return out;
}

}  // namespace

namespace testing {

void use_import_client(core::http::ClientOptions options) {
  options.max_body_bytes = kManifestCap;
  auto made = core::http::Client::create(std::move(options));
  if (!made) throw std::runtime_error(made.error().message);
  std::lock_guard lock(g_client_m);
  g_client = made->release();
}

}  // namespace testing

core::Task<CommandReply> import_version(Host host, std::string uri) {
  kGravlinLog->debug("import_build");
  auto version = co_await read_manifest(std::move(uri));
  if (!version) co_return core::fail("Invalid manifest");
  // Held from the duplicate test to the append: two imports of one build can't both be added.
  auto s = co_await host.state.lock();
  if (state::find_version(s->versions, version->uuid)) co_return core::fail("Version already imported");
  std::string reply = json_text(version->name.value_or(version->uuid.to_string()));
  auto saved = state::save_version_files(host.paths.app_data_dir, {qxbuildtool::clone_version(*version)});
  if (!saved) co_return std::unexpected(saved.error());
  s->versions.versions.push_back(std::move(*version));
  co_return reply;
}

}  // namespace builds
