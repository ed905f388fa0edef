// qxbuild validate MANIFEST FOLDER   checks the offline-cache folder and repairs what fails
// qxbuild download MANIFEST FOLDER   fills an empty folder with the build's files
//
// Progress goes to standard error, one line per file; the exit status is 0 when every file of the
// build is on disk and matches its manifest, else 1 with the error text.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_write.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "qxbuildtool/qxbuildtool.hpp"
#include "qxbuildtool/testing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qxbuildtool;

constexpr std::string_view kUsage =
    "usage: qxbuild validate|download [--verbose] [--ca-file PEM] MANIFEST FOLDER\n"
    "  validate  check the build's files in FOLDER and download again what fails\n"
    "  download  fill the empty FOLDER with the build's files\n"
    "  --verbose  log lines on standard output\n"
    "  --ca-file  trust only this CA certificate (for a local test server)\n";

// The parsed command line. Once parse_args succeeds, `command` is either "validate" or "download";
// an empty `ca_file` leaves the download client's settings alone.
struct Options {
  std::string command;
  fs::path manifest;
  fs::path folder;
  std::optional<fs::path> ca_file;
  bool verbose = false;
};

// Options may stand anywhere between the three positional words, whose own order is fixed:
// "validate --verbose m.json cache" works. A word that starts with "-" is taken as an option, so a
// folder named "-x" has to be given as "./-x".
core::Result<Options> parse_args(int argc, char** argv) {
  Options o;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--verbose" || a == "-v") {
      o.verbose = true;
    } else if (a == "--ca-file") {
      // Steps onto the option's value; reaching argc means that there is none.
      if (++i == argc) return core::fail("--ca-file needs a file");
      o.ca_file = argv[i];
    } else if (a.starts_with("-")) {
      return core::fail("unknown option {}", a);
    } else {
      positional.emplace_back(a);
    }
  }
  if (positional.size() != 3) return core::fail("expected a command, a manifest and a folder");
  o.command = positional[0];
  // run() relies on this check: it treats every command other than "validate" as a download.
  if (o.command != "validate" && o.command != "download") return core::fail("unknown command {}", o.command);
  o.manifest = positional[1];
  o.folder = positional[2];
  return o;
}

// Prints a line per finished file and remembers which files still fail.
class Progress {
 public:
  explicit Progress(std::size_t files) : files_(files) {}

  // The callback holds `this`, so the Progress object must outlive the work that reports to it.
  // The build's id is dropped, as one run handles one build.
  ValidationCallback callback() {
    return make_validation_callback([this](const core::Uuid&, std::string_view item, ValidationEvent e) {
      on_event(std::string(item), std::move(e));
    });
  }

  // Returns a copy, so the caller can walk it without the lock; the map gives it in name order.
  std::vector<std::pair<std::string, std::string>> failures() const {
    std::lock_guard lock(m_);
    return {failed_.begin(), failed_.end()};
  }
  std::size_t fetched() const {
    std::lock_guard lock(m_);
    return fetched_;
  }
  std::uint64_t bytes() const {
    std::lock_guard lock(m_);
    return bytes_;
  }

 private:
  // Handles one event under the lock, printing included, so the counter and its line stay together
  // when events come from several threads. DownloadProgress only marks the item; Passed or Failed
  // finishes it. For example, Level2 with progress and then Passed prints "downloaded", and with
  // Passed alone it prints "ok".
  void on_event(std::string item, ValidationEvent e) {
    std::lock_guard lock(m_);
    if (std::holds_alternative<DownloadProgress>(e)) {
      downloading_[item] = true;
      return;
    }
    if (auto* p = std::get_if<Passed>(&e)) {
      // The erase clears the mark and tells in the same step whether there was one.
      bool got = downloading_.erase(item) > 0;
      // A pass withdraws an earlier failure, so failures() holds only items whose last result was
      // a failure.
      failed_.erase(item);
      fetched_ += got ? 1 : 0;
      // Adds the size of files that were already intact as well as downloaded ones.
      bytes_ += p->size;
      std::fprintf(stderr, "[%zu/%zu] %s: %s\n", ++done_, files_, item.c_str(), got ? "downloaded" : "ok");
    } else if (auto* f = std::get_if<Failed>(&e)) {
      // Without this, a later pass with no new progress would count as a download.
      downloading_.erase(item);
      failed_[item] = f->error.text();
      std::fprintf(stderr, "[%zu/%zu] %s: failed: %s\n", ++done_, files_, item.c_str(), f->error.text().c_str());
    }
  }

  // Mutable because the const getters lock it too.
  mutable std::mutex m_;
  std::size_t files_;
  std::size_t done_ = 0;
  std::size_t fetched_ = 0;
  std::uint64_t bytes_ = 0;
  // Only the presence of a key matters; the stored value is always true.
  std::map<std::string, bool> downloading_;
  std::map<std::string, std::string> failed_;
};

// Returns the exit status, so callers can write `return fail(...)`. The explicit length is needed
// because a string_view need not end in a null.
int fail(std::string_view text) {
  std::fprintf(stderr, "qxbuild: %.*s\n", static_cast<int>(text.size()), text.data());
  return 1;
}

int run(const Options& o) {
  if (!o.verbose) core::log::set_stdout_enabled(false);
  // What the launcher's entry does: the two process-wide limits, once.
  if (auto ok = set_validation_limit(default_validation_permits); !ok) return fail(ok.error().message);
  if (auto ok = set_download_limit(default_download_permits); !ok) return fail(ok.error().message);
  if (o.ca_file) {
    auto pem = core::read_file(*o.ca_file);
    if (!pem) return fail(fmt::format("cannot read {}: {}", o.ca_file->string(), pem.error().message));
    // The client has to be replaced before the coroutine below starts any download.
    auto options = testing::default_download_client_options();
    options.test_ca_pem = *pem;
    testing::use_download_client(options);
  }
  auto version = load_version_manifest(o.manifest);
  if (!version) return fail(fmt::format("cannot load {}: {}", o.manifest.string(), version.error().message));

  // The main file is kept apart from the bundles, so it adds one: five bundles and a main file
  // make 6.
  const std::size_t files = version->bundles.size() + (version->main_file_info ? 1 : 0);
  Progress progress(files);
  // Declared after `progress`, so it is destroyed first.
  core::Runtime runtime;
  const auto start = std::chrono::steady_clock::now();
  core::Status outcome;
  if (o.command == "validate") {
    // use_future lets this thread block in get() until the coroutine ends, which keeps `*version`,
    // the folder and `progress` alive for it. An exception from the coroutine is thrown again by
    // get().
    auto done = boost::asio::co_spawn(runtime.executor(), repair_build(*version, o.folder, progress.callback()),
                                      boost::asio::use_future);
    auto listed = done.get();
    // Only the error of the call matters here; files that fail one by one are known from
    // `progress`.
    if (!listed) outcome = std::unexpected(listed.error());
  } else {
    auto done = boost::asio::co_spawn(runtime.executor(), download_build(*version, o.folder, progress.callback()),
                                      boost::asio::use_future);
    outcome = done.get();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // An error of the whole operation is reported alone. Otherwise each failed file gets its own
  // line before the total, as when validate cannot fetch one file but goes on with the others.
  if (!outcome) return fail(outcome.error().message);
  if (auto failures = progress.failures(); !failures.empty()) {
    for (const auto& [item, text] : failures) std::fprintf(stderr, "qxbuild: %s: %s\n", item.c_str(), text.c_str());
    return fail(fmt::format("{} of {} files failed", failures.size(), files));
  }
  std::fprintf(stderr, "qxbuild: %zu files intact, %zu downloaded, %.1f MiB in %.2f s\n", files, progress.fetched(),
               static_cast<double>(progress.bytes()) / (1024.0 * 1024.0), seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_args(argc, argv);
  if (!options) {
    // kUsage ends with its own newline, so the format adds none.
    std::fprintf(stderr, "qxbuild: %s\n%.*s", options.error().message.c_str(), static_cast<int>(kUsage.size()),
                 kUsage.data());
    return 1;
  }
  return run(*options);
}
