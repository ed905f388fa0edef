/*
 * Bodies of the three ReShade commands, which join the launcher's folders with the built-in source
 * and leave the work to the installation code.
 */
#include "core/log.hpp"
#include "launch/reshade.hpp"

namespace launch::reshade {
namespace {

constinit core::log::Target kGravlinLog{"gravlin"};

}  // namespace

// Folders is taken by value so that it lives in the coroutine's frame while install_reshade_files
// refers to it across suspensions.
core::Task<core::Result<std::string>> install_reshade_command(Folders folders) {
  kGravlinLog->debug("install_reshade");
  const Source& source = Source::built_in();
  {
    // The lock ends with this block, on failure too, before the status is collected.
    auto serial = co_await install_mutex().lock();
    if (auto r = co_await install_reshade_files(folders, source); !r) co_return std::unexpected(r.error());
  }
  co_return status_to_json(collect_reshade_status(folders.reshade_dir, source));
}

std::string get_reshade_status_command(const Folders& folders) {
  kGravlinLog->debug("get_reshade_status");
  return status_to_json(collect_reshade_status(folders.reshade_dir, Source::built_in()));
}

core::Status reset_reshade_preset_command(const Folders& folders) {
  kGravlinLog->debug("reset_reshade_preset");
  // Forcing overwrites the player's edits to both presets.
  return install_reshade_presets(folders, true);
}

}  // namespace launch::reshade
