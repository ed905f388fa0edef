/*
 * Carries old preferences over to the launcher's file once, and gives the runner that file's path
 * through its environment. The presence of the target file is the only record that migration is
 * done. The old file is parsed and written back without one entry if it reads to its last byte;
 * otherwise its bytes are copied as they are.
 */
#include "launch/prefs_migration.hpp"

#include <sys/stat.h>

#include "core/file_write.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "launch/player_prefs.hpp"
#include "launch/prefs_build_config.hpp"
#include "launch/runner_contract.hpp"
#include "state/paths.hpp"

namespace launch {

namespace fs = std::filesystem;

namespace {

constinit core::log::Target kGravlinLog{"gravlin"};

bool found(const fs::path& p) {
  struct stat st{};
  // Any stat failure counts as missing, not only an absent file.
  return ::stat(p.c_str(), &st) == 0;
}

// Why the old file can't be migrated entry by entry, or nothing when it can.
std::optional<std::string> unreadable_reason(const core::Result<PlayerPrefs>& prefs, std::string_view bytes,
                                             std::size_t end) {
  if (!prefs) return prefs.error().message;
  if (end == bytes.size()) return std::nullopt;
  // Reading stopped early: what follows would be lost by writing only what was read.
  std::size_t pos = end;
  // The parser reports only where it stopped, so the item there is read again to learn why. If it
  // reads well, it was a key that isn't a String.
  auto key = read_pref_item(bytes, pos);
  return key ? std::string("Invalid Unity PlayerPrefs file") : key.error().message;
}

}  // namespace

fs::path old_player_prefs_path(const state::AppStatics& paths) {
  return state::roaming_app_data_dir(paths.app_data_dir, "Unity/WebPlayerPrefs/") / fs::path(build::web_player_host_folder) /
         "prefmain_2ehtml.upp";
}

void migrate_player_prefs(const state::AppStatics& paths) {
  const fs::path& target = paths.player_prefs_path;
  if (found(target)) return;
  const fs::path old = old_player_prefs_path(paths);
  if (!found(old)) return;
  kGravlinLog->info("Migrating old player prefs from {}", core::path_to_text(old));

  auto bytes = core::read_file(old);
  std::size_t end = 0;
  // When the file can't be read, prefs carries that error, so the test below has a reason in both
  // cases.
  auto prefs = bytes ? parse_player_prefs(*bytes, &end) : core::fail("Failed to read file: {}", bytes.error().message);
  if (auto reason = bytes ? unreadable_reason(prefs, *bytes, end) : prefs.error().message) {
    kGravlinLog->warn("Failed to load old player prefs: {}. Doing blind copy.", *reason);
    // A failed copy leaves the runner to start without preferences; nothing more to say then.
    if (bytes) {
      (void)core::write_file_atomic(target, *bytes);
    } else {
      std::error_code ec;
      // With no bytes in memory, the file system is asked to copy; the error_code form keeps a
      // failure from throwing.
      fs::copy_file(old, target, ec);
    }
    return;
  }

  if (auto quality = prefs->entries.find("UnityGraphicsQuality"); quality != prefs->entries.end()) {
    kGravlinLog->debug("Removing UnityGraphicsQuality pref: {}", debug_form(quality->second));
    prefs->entries.erase(quality);
  }
  // The old header, size limit included, goes into the new file. If the encoder refuses, the
  // target stays missing and a later call tries again.
  if (auto written = write_player_prefs(*prefs, target); !written)
    kGravlinLog->warn("Failed to save migrated player prefs: {}", written.error().message);
}

void set_player_prefs_variable(ProcessCommand& runner, const state::AppStatics& paths) {
  runner.env.set(std::string(runner::env_prefs_file), core::path_to_text(paths.player_prefs_path));
}

}  // namespace launch
