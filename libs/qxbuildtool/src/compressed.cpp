// The offline cache: "main.unity3d" and one compressed file per bundle, named like the bundle.

// g++ 12 pairs Asio's recycling frame allocator with the wrong delete in one coroutine below and
// warns; the pairing is Asio's own and correct.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/file_write.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "qxbuildtool/build.hpp"
#include "qxbuildtool/limits.hpp"
#include "qxbuildtool/names.hpp"
#include "download.hpp"
#include "report.hpp"
#include "task_slots.hpp"

namespace qxbuildtool {
namespace {

namespace fs = std::filesystem;

constinit core::log::Target kQxbuildtoolLog{"qxbuildtool"};

// What the bundle tasks of one call record together.
struct Shared {
  std::mutex m;
  std::vector<std::string> names;     // failed or repaired, in recording order
  std::vector<std::string> failures;  // the error texts of the files that still fail
  std::atomic<std::size_t> repaired{0};

  void record(const std::string& name, const core::Error* failure = nullptr) {
    std::lock_guard lock(m);
    names.push_back(name);
    if (failure) failures.push_back(failure->message);
  }
  std::size_t count() {
    std::lock_guard lock(m);
    return names.size();
  }
  std::string first() {
    std::lock_guard lock(m);
    return names.front();
  }
};

core::Task<void> bundle_task(std::string name, FileInfo info, fs::path path, std::optional<std::string> url,
                             ValidationCallback callback, core::Uuid build, std::shared_ptr<Shared> shared) {
  auto permit = co_await validation_limit().acquire();
  auto checked = co_await check_and_repair_file(path, info, url, callback, build);
  if (!checked) {
    kQxbuildtoolLog->warn("{} failed validation: {}", name, checked.error().message);
    shared->record(name, &checked.error());
  } else if (*checked) {
    kQxbuildtoolLog->info("{} repaired", name);
    shared->record(name);
    ++shared->repaired;
  } else {
    kQxbuildtoolLog->debug("{} validated", name);
  }
}

// The main file's check, as a task of its own beside the bundles' (it takes no permit).
core::Task<void> main_task(fs::path path, FileInfo info, std::optional<std::string> url, ValidationCallback callback,
                           core::Uuid build, std::shared_ptr<core::Result<bool>> outcome) {
  *outcome = co_await check_and_repair_file(std::move(path), std::move(info), std::move(url), std::move(callback),
                                            build);
}

// A bundle whose name would lead out of the folder is never joined to it: it fails unread, like a
// file that is not there, and is listed with the other failed bundles.
void fail_unsafe_bundle(const std::string& name, const BundleInfo& bundle, const core::Error& why,
                        const ValidationCallback& callback, const core::Uuid& build, Shared& shared) {
  const detail::Reporter report{callback, build, name};
  report(Checking{});
  report(Failed{ValidationError{ValidationError::Missing{}}, bundle.compressed_info.size});
  kQxbuildtoolLog->warn("{} failed validation: {}", name, why.message);
  shared.record(name, &why);
}

// The folders that downloads into this build write their temporary files to: the build folder and
// those of the bundles that live in subfolders.
std::vector<fs::path> download_folders(const Version& version, const fs::path& folder) {
  std::vector<fs::path> out{folder};
  for (const auto& [name, bundle] : version.bundles) {
    if (!check_entry_name(name, "bundle name")) continue;
    auto parent = (folder / name).parent_path();
    if (std::find(out.begin(), out.end(), parent) == out.end()) out.push_back(std::move(parent));
  }
  return out;
}

// What downloads of a killed process left in the build's folders goes first.
core::Task<void> sweep_leftover_downloads(const Version& version, const fs::path& folder) {
  auto sweep = [folders = download_folders(version, folder)] {
    for (const auto& f : folders) detail::remove_leftover_downloads(f);
  };
  co_await core::on_blocking(std::move(sweep));
}

// The listed names, and beside them the error texts of the files that still fail.
struct Outcome {
  std::vector<std::string> names;
  std::vector<std::string> failures;
};

core::Task<core::Result<Outcome>> check_compressed(Version version, fs::path folder, ValidationCallback callback,
                                                   bool repair, bool stop_at_first_failure) {
  kQxbuildtoolLog->info("Validating compressed asset bundles for {} ({})...", version.uuid, core::path_to_text(folder));
  co_await sweep_leftover_downloads(version, folder);
  const std::string asset_url = get_asset_url(version);
  Outcome outcome;
  auto& result = outcome.names;
  result.reserve(version.bundles.size() + 1);

  detail::TaskSet tasks(co_await boost::asio::this_coro::executor);
  tasks.reserve(version.bundles.size() + 1);
  // A check that stops at the first failure reads no bundle before the main file has passed.
  // Otherwise the main file is checked beside the bundles, so that every file's check starts at
  // once; its result still comes first.
  std::shared_ptr<core::Result<bool>> main_outcome;
  const auto record_main = [&](const core::Result<bool>& main) {
    if (main) return;
    result.push_back("main.unity3d");
    outcome.failures.push_back(main.error().message);
  };
  if (version.main_file_info) {
    kQxbuildtoolLog->info("Checking main file");
    std::optional<std::string> url;
    if (repair) url = version.main_file_url.value_or(fmt::format("{}/main.unity3d", asset_url));
    if (stop_at_first_failure) {
      auto main = co_await check_and_repair_file(folder / "main.unity3d", *version.main_file_info, url, callback,
                                                 version.uuid);
      record_main(main);
      if (!main) {
        kQxbuildtoolLog->info("Main file corrupted");
        co_return outcome;
      }
    } else {
      main_outcome = std::make_shared<core::Result<bool>>();
      tasks.start("main.unity3d", main_task(folder / "main.unity3d", *version.main_file_info, url, callback,
                                            version.uuid, main_outcome));
    }
  }

  kQxbuildtoolLog->info("Checking asset bundles");
  auto shared = std::make_shared<Shared>();
  for (const auto& [name, bundle] : version.bundles) {
    if (auto safe = check_entry_name(name, "bundle name"); !safe) {
      fail_unsafe_bundle(name, bundle, safe.error(), callback, version.uuid, *shared);
      if (stop_at_first_failure) break;
      continue;
    }
    std::optional<std::string> url;
    if (repair) url = fmt::format("{}/{}", asset_url, name);
    tasks.start(name, bundle_task(name, bundle.compressed_info, folder / name, url, callback, version.uuid, shared));
  }
  // With an unsafe name recorded already, the answer is known before any task is awaited.
  const auto first_failure = [&]() -> std::optional<Outcome> {
    if (!stop_at_first_failure) return std::nullopt;
    auto n = shared->count();
    if (n == 0) return std::nullopt;
    kQxbuildtoolLog->info("Validation complete; at least {} corrupted bundles", n);
    Outcome first;
    first.names.push_back(shared->first());
    return first;
  };
  if (auto first = first_failure()) {
    tasks.cancel();
    co_await tasks.wait_all();
    co_return std::move(*first);
  }
  for (const auto& task : tasks.slots()) {
    co_await task->done.wait();
    if (task->failure && main_outcome && task == tasks.slots().front()) {
      // The main file's check ended abnormally: as when it ran in this task, that is this
      // task's own failure.
      tasks.cancel();
      co_await tasks.wait_all();
      std::rethrow_exception(task->failure);
    }
    if (task->failure) {
      tasks.cancel();
      co_await tasks.wait_all();
      co_return core::fail(detail::failure_text(*task));
    }
    if (main_outcome && task == tasks.slots().front()) {
      record_main(*main_outcome);
      continue;
    }
    if (auto first = first_failure()) {
      // The answer is known: the other checks are of no use any more.
      tasks.cancel();
      co_await tasks.wait_all();
      co_return std::move(*first);
    }
  }

  {
    std::lock_guard lock(shared->m);
    result.insert(result.end(), shared->names.begin(), shared->names.end());
    outcome.failures.insert(outcome.failures.end(), shared->failures.begin(), shared->failures.end());
  }
  kQxbuildtoolLog->info("Validation complete; {}/{} missing or corrupted bundles repaired", shared->repaired.load(),
                 result.size());
  co_return outcome;
}

core::Task<core::Result<Outcome>> repair_compressed(Version version, fs::path folder, ValidationCallback callback) {
  std::error_code ec;
  if (!fs::exists(folder, ec) || ec) co_return core::fail("Path does not exist: {}", core::path_to_text(folder));
  kQxbuildtoolLog->info("Repairing build {} at {}", version.uuid, core::path_to_text(folder));
  auto result = co_await check_compressed(std::move(version), folder, std::move(callback), true, false);
  if (!result) co_return result;
  kQxbuildtoolLog->info("Repair complete");
  co_return result;
}

}  // namespace

core::Task<core::Result<std::vector<std::string>>> validate_compressed(Version version, fs::path folder,
                                                                        ValidationCallback callback, bool repair,
                                                                        bool stop_at_first_failure) {
  auto outcome = co_await check_compressed(std::move(version), std::move(folder), std::move(callback), repair,
                                           stop_at_first_failure);
  if (!outcome) co_return std::unexpected(outcome.error());
  co_return std::move(outcome->names);
}

core::Task<core::Result<std::vector<std::string>>> repair_build(Version version, fs::path folder,
                                                                 ValidationCallback callback) {
  auto outcome = co_await repair_compressed(std::move(version), std::move(folder), std::move(callback));
  if (!outcome) co_return std::unexpected(outcome.error());
  co_return std::move(outcome->names);
}

core::Task<core::Status> download_build(Version version, fs::path folder, ValidationCallback callback) {
  kQxbuildtoolLog->info("Downloading build {} to {}", version.uuid, core::path_to_text(folder));
  // The folder is filled, never emptied first: a wrong folder must not lose what it holds. Only
  // what our own killed downloads left there doesn't count.
  co_await sweep_leftover_downloads(version, folder);
  std::error_code ec;
  auto entries = fs::directory_iterator(folder, ec);
  if (ec) co_return core::fail("{}", core::os_error_text(ec.value()));
  if (entries != fs::directory_iterator()) co_return core::fail("Cache directory not empty");
  auto outcome = co_await repair_compressed(std::move(version), folder, std::move(callback));
  if (!outcome) co_return std::unexpected(outcome.error());
  // A build with files that could not be fetched is not downloaded.
  if (!outcome->failures.empty()) {
    auto n = outcome->failures.size();
    if (n == 1) co_return core::fail("{}", outcome->failures.front());
    co_return core::fail("{} (and {} more files failed)", outcome->failures.front(), n - 1);
  }
  kQxbuildtoolLog->info("Download complete");
  co_return core::Status{};
}

}  // namespace qxbuildtool
