// The build's game cache: seeded from its parent build's on first use, the first-launch notice,
// and the runner's cache variable and URLs.
#include "core/fs.hpp"
#include "launch/runner_contract.hpp"
#include "prep/context.hpp"

namespace launch::prep {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFirstLaunchEnglish =
    "First launch: the game now prepares its HD files while the loading screen is shown. This can take a few "
    "minutes the first time; later launches are fast.";
constexpr std::string_view kFirstLaunchHebrew =
    "הפעלה ראשונה: המשחק מכין עכשיו את קובצי ה-HD שלו בזמן מסך הטעינה. בפעם הראשונה זה יכול לקחת כמה דקות, "
    "ואחר כך ההפעלות מהירות.";

// An error while looking, such as a folder that can't be read, counts as "not there" instead of
// throwing, so the launch goes on.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// A parent whose folders a running game or a cache job uses keeps its cache.
bool parent_in_use(const Context& ctx, const core::Uuid& parent) {
  // Either user is enough to keep the parent's folder. The registry pointer and the callback may
  // both be empty, and an empty one counts as no use.
  if (ctx.state->running_games && ctx.state->running_games->games_using(parent) > 0) return true;
  return ctx.host.cache_job_running && ctx.host.cache_job_running(parent);
}

// Seeding is best effort: it returns nothing, so a missing parent or a failed copy leaves the
// launch to go on with a cold cache.
core::Task<void> upgrade_from_parent(Context& ctx, const fs::path& root) {
  if (!ctx.version->parent_uuid) co_return;
  const core::Uuid parent_uuid = *ctx.version->parent_uuid;
  const auto* parent = state::find_version(ctx.state->versions, parent_uuid);
  if (!parent) co_return;
  const fs::path parent_cache = root / parent_uuid.to_string();
  if (!path_exists(parent_cache)) co_return;

  const fs::path target = ctx.game_cache;
  // The lambda may hold references because this coroutine's frame stays alive, suspended, until
  // the copy has finished. The later removal relies on the same.
  auto copied = co_await core::on_blocking([&] { return core::copy_dir_recursive(parent_cache, target); });
  if (!copied) {
    kGravlinLog->warn("Failed to upgrade cache from parent version {} for {}: {}", parent_uuid, ctx.version_uuid,
                    copied.error().message);
    co_return;
  }
  kGravlinLog->info("Upgraded cache from parent version {} for {}", parent_uuid, ctx.version_uuid);
  if (!ctx.state->config.launcher.delete_old_game_caches) co_return;
  // Reached only after a successful copy, so the parent's cache is never removed before its files
  // are in the new folder. A server still using the parent build, or a game or job in its folders,
  // also keeps it.
  if (state::count_servers_using_version(*ctx.state, parent_uuid) != 0 || parent_in_use(ctx, parent_uuid)) co_return;
  auto removed = co_await core::on_blocking([&] { return core::remove_dir_if_exists(parent_cache); });
  if (!removed)
    kGravlinLog->warn("Failed to delete cache for parent version {}: {}", parent_uuid, removed.error().message);
  else
    kGravlinLog->info("Deleted cache for parent version {}", parent_uuid);
}

}  // namespace

Step prepare_game_cache(Context& ctx) {
  const fs::path root = ctx.state->config.launcher.game_cache_path;
  ctx.game_cache = root / ctx.version_uuid.to_string();
  // Only a missing folder is seeded; one that exists but is empty is not. This must therefore come
  // before create_directories below, which would otherwise make every new build look as if it had
  // a cache already.
  if (!path_exists(ctx.game_cache)) co_await upgrade_from_parent(ctx, root);

  auto empty = core::is_dir_empty(ctx.game_cache);
  // A folder whose content can't be listed is treated like an empty one, so the notice is shown
  // then too. After a successful seeding with files it is not.
  if (!empty || *empty) {
    ctx.alert(core::AlertVariant::info, std::string(ctx.hebrew ? kFirstLaunchHebrew : kFirstLaunchEnglish));
    // Raises an earlier delay but never shortens it: none or the injector's 3 seconds both become
    // 5.
    ctx.delay = std::max<std::uint64_t>(5, ctx.delay.value_or(0));
  }

  std::error_code ec;
  fs::create_directories(ctx.game_cache, ec);  // the runner makes it itself if this fails
  ctx.runner.env.set(std::string(runner::env_cache_dir), ctx.game_cache.string());

  // Two copies on purpose: choose_asset_source may replace asset_url with an HTTPS, proxy or file
  // URL, while the manifest's form stays as the key that finds the proxy again.
  ctx.manifest_asset_url = qxbuildtool::get_asset_url(*ctx.version);
  ctx.asset_url = ctx.manifest_asset_url;
  auto main_url = qxbuildtool::get_main_file_url(*ctx.version);
  ctx.main_url = main_url ? *main_url : ctx.asset_url + "/" + std::string(runner::main_file);
  co_return core::Status{};
}

}  // namespace launch::prep
