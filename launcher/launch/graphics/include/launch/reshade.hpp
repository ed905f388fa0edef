#pragma once
// The post-processing injector: its installation in the launcher's ReShade folder, and its set-up
// beside the game runner for one launch.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.hpp"
#include "core/error.hpp"

namespace state {
struct AppStatics;
}

namespace launch::reshade {

inline constexpr std::string_view kVersion = "6.8.0";
inline constexpr std::string_view kInstallTag = "6.8.0-addon";
inline constexpr std::string_view kInstallerPath = "/downloads/ReShade_Setup_6.8.0_Addon.exe";
inline constexpr std::string_view kUserAgent = "tervane-launcher/0.9.1";
inline constexpr std::string_view kDll32 = "ReShade32.dll";
inline constexpr std::string_view kDll64 = "ReShade64.dll";
inline constexpr std::string_view kPresetPlain = "Tervane.ini";
inline constexpr std::string_view kPresetDepth = "Tervane-Depth.ini";
// A download, and each file taken from an archive, is refused beyond this size.
inline constexpr std::uint64_t kMaxDownloadBytes = 256ull << 20;

struct ShaderPack {
  std::string name;
  std::string url;
  std::string sha256;  // of the archive
};

// Where the injector and its shader packs come from and what they must hash to. The built-in
// values are build settings; tests give their own.
struct Source {
  std::string site;  // scheme and host (and port), no path, no trailing "/"
  std::string installer_sha256;
  std::string dll32_sha256;
  std::string dll64_sha256;
  // Two further digests by which an older d3d9.dll of the launcher's is recognised.
  std::array<std::string, 2> other_d3d9_sha256;
  std::vector<ShaderPack> packs;  // in download, unpack and record order
  std::chrono::milliseconds download_limit{180'000};
  std::string test_ca_pem;  // tests only: trust exactly this CA

  static const Source& built_in();
  std::string installer_url() const { return site + std::string(kInstallerPath); }
  bool is_known_d3d9(std::string_view sha256) const;
};

// The folders the injector code works in.
struct Folders {
  std::filesystem::path reshade_dir;   // the launcher's ReShade folder
  std::filesystem::path resource_dir;  // holds reshade/ with the presets and the ReShade.ini template

  std::filesystem::path install_dir() const { return reshade_dir / kInstallTag; }
  static Folders from(const state::AppStatics& paths);
};

// One GET with a client of its own (the user agent, a total limit, https only, size-capped).
core::Task<core::Result<std::string>> download_bytes(std::string url, const Source& source);

core::Status extract_reshade_dlls(std::string_view installer, const std::filesystem::path& install_dir,
                                  const Source& source);
core::Status extract_shader_pack(std::string_view archive, const std::filesystem::path& shaders,
                                 const std::filesystem::path& textures);
core::Status install_reshade_presets(const Folders& folders, bool force);
// The whole installation; the caller holds install_mutex().
core::Task<core::Status> install_reshade_files(const Folders& folders, const Source& source);
bool is_reshade_installed(const std::filesystem::path& reshade_dir);

struct Status {
  bool installed = false;
  std::string version;
  std::string folder;
  std::string source_url;
};
Status collect_reshade_status(const std::filesystem::path& reshade_dir, const Source& source);
std::string status_to_json(const Status& status);

// Installations and the launch step run one at a time, process-wide.
core::AsyncMutex& install_mutex();

// --- for one launch, in the runner's folder ---

struct LaunchInputs {
  bool enabled = false;
  bool depth = false;
  bool dx9 = true;      // the chosen graphics API is Direct3D 9
  bool x64 = true;      // the runner's architecture
  bool hebrew = false;  // the notices' language
};

// Puts the injector in place for this launch, or takes the launcher's out; a problem becomes one
// notice in the player's language and never stops the launch.
core::Task<std::optional<std::string>> prepare_reshade_for_launch(const std::filesystem::path& runner_dir,
                                                                  const LaunchInputs& inputs, const Folders& folders,
                                                                  const Source& source);

// The folder's d3d9.dll when it is the launcher's by its digest.
std::optional<std::filesystem::path> find_launcher_d3d9(const std::filesystem::path& folder, const Source& source);
void remove_reshade(const std::filesystem::path& folder, const Source& source);
core::Status write_reshade_ini(const std::filesystem::path& folder, bool depth, const Folders& folders);

// Sets key = value in a section of INI text, keeping every other line as it was.
std::string set_ini_entry(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view value);

// --- the commands' bodies, over the launcher's own folders and built-in source ---

core::Task<core::Result<std::string>> install_reshade_command(Folders folders);  // the status as JSON
std::string get_reshade_status_command(const Folders& folders);
core::Status reset_reshade_preset_command(const Folders& folders);

}  // namespace launch::reshade
