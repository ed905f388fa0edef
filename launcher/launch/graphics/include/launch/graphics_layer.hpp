#pragma once
// Whether the runner loads the graphics layer for a launch, and the settings it reads.
#include <filesystem>

#include "launch/process_command.hpp"
#include "launch/reshade.hpp"
#include "state/settings.hpp"

namespace launch {

// Adds the layer's variables to the runner command when the layer's file for the runner's
// architecture lies in resource_dir; false (nothing added, one warning) when it is missing.
bool configure_graphics_layer(ProcessCommand& runner, const state::GameSettings& game,
                              const std::filesystem::path& resource_dir,
                              const reshade::Source& source = reshade::Source::built_in());

// The launch's step: the layer when the settings need it, else Vulkan asked of the runner itself.
void apply_graphics_settings(ProcessCommand& runner, const state::GameSettings& game,
                             const std::filesystem::path& resource_dir,
                             const reshade::Source& source = reshade::Source::built_in());

}  // namespace launch
