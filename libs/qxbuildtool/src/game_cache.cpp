// The web player's game cache: one folder per bundle (named by sanitize_name) holding the bundle's
// unpacked files. It is only ever read.
#include <boost/asio/this_coro.hpp>

#include <mutex>

#include "core/log.hpp"
#include "core/text.hpp"
#include "qxbuildtool/build.hpp"
#include "qxbuildtool/limits.hpp"
#include "qxbuildtool/names.hpp"
#include "report.hpp"
#include "task_slots.hpp"

namespace qxbuildtool {
namespace {

namespace fs = std::filesystem;

constinit core::log::Target kQxbuildtoolLog{"qxbuildtool"};

struct SharedFailures {
  std::mutex m;
  std::vector<std::string> items;
};

// Everything is taken by value, so the coroutine frame owns its copies and doesn't depend on the
// loop that started it. Failures gather in a local list and are published once at the end: another
// task sees a folder's failures all together or not at all.
core::Task<void> bundle_folder_task(BundleInfo bundle, fs::path dir, ValidationCallback callback, core::Uuid build,
                                    std::shared_ptr<SharedFailures> shared) {
  // One permit for the whole folder; its files are compared one after the other.
  auto permit = co_await validation_limit().acquire();
  std::string folder_name = dir.filename().string();
  // A bundle named "" sanitizes to "", so dir ends in a separator and has no filename; the whole
  // path then labels its files.
  if (folder_name.empty()) folder_name = core::path_to_text(dir);
  std::vector<std::pair<std::string, ValidationError>> failures;
  for (const auto& [file, expected] : bundle.uncompressed_info) {
    FileInfo disk = co_await get_file_info(dir / file);
    const detail::Reporter report{callback, build, fmt::format("{}/{}", folder_name, file)};
    report(Checking{});
    if (auto mismatch = file_info_mismatch(disk, expected)) {
      kQxbuildtoolLog->warn("{} invalid: {}", report.item, mismatch->text());
      report(Failed{*mismatch, expected.size});
      // The move comes last because the log line and the Failed report still read the mismatch.
      failures.emplace_back(report.item, std::move(*mismatch));
    } else {
      report(Passed{expected.size});
    }
  }
  for (const auto& [item, error] : failures) kQxbuildtoolLog->warn("{} failed validation: {}", item, error.text());
  // Taken after the last co_await, so the mutex is never held while the coroutine is suspended.
  std::lock_guard lock(shared->m);
  for (auto& [item, error] : failures) shared->items.push_back(std::move(item));
}

core::Status check_names(const Version& version) {
  for (const auto& [name, bundle] : version.bundles) {
    for (const auto& [file, info] : bundle.uncompressed_info) {
      if (auto ok = check_entry_name(file, "file name"); !ok) return ok;
    }
  }
  return {};
}

}  // namespace

// An empty list means every listed file matched; an error means a refused file name or a failed
// task, not a corrupted file. Items stand in the order their folders finished, not in manifest
// order.
core::Task<core::Result<std::vector<std::string>>> validate_uncompressed(Version version, fs::path folder,
                                                                          ValidationCallback callback,
                                                                          bool stop_at_first_failure) {
  kQxbuildtoolLog->info("Validating uncompressed asset bundles for {} ({})...", version.uuid, core::path_to_text(folder));
  // Bundle folder names are sanitized and always safe; the file names inside come from the manifest.
  if (auto ok = check_names(version); !ok) co_return std::unexpected(ok.error());
  auto shared = std::make_shared<SharedFailures>();
  detail::TaskSet tasks(co_await boost::asio::this_coro::executor);
  tasks.reserve(version.bundles.size());
  for (const auto& [name, bundle] : version.bundles) {
    tasks.start(name, bundle_folder_task(bundle, folder / sanitize_name(name), callback, version.uuid, shared));
  }
  // Waits in start order, but shared holds the failures of any finished folder: if the third
  // bundle has failed by the time the first one passes, the first round already finds it.
  for (const auto& task : tasks.slots()) {
    co_await task->done.wait();
    if (task->failure) {
      tasks.cancel();
      co_await tasks.wait_all();
      co_return core::fail(detail::failure_text(*task));
    }
    if (stop_at_first_failure) {
      // Copied out so that the lock is released before the co_await below.
      std::vector<std::string> first;
      {
        std::lock_guard lock(shared->m);
        if (!shared->items.empty()) {
          kQxbuildtoolLog->info("Validation complete; at least {} corrupted files", shared->items.size());
          first.push_back(shared->items.front());
        }
      }
      if (!first.empty()) {
        // The answer is known: the other checks are of no use any more.
        tasks.cancel();
        co_await tasks.wait_all();
        co_return first;
      }
    }
  }
  std::vector<std::string> result;
  {
    std::lock_guard lock(shared->m);
    result = std::move(shared->items);
  }
  kQxbuildtoolLog->info("Validation complete; {} corrupted files", result.size());
  co_return result;
}

}  // namespace qxbuildtool
