#pragma once
// Everything the launcher and the game runner agree on: the runner's program names, its arguments,
// its environment variables and the files placed for it or named to it. The runner learns nothing
// else; the launch code and the test runner both take their names from here.
#include <string_view>

namespace launch::runner {

// Programs, in the resource folder, which is also the runner's working folder.
inline constexpr std::string_view program_x64 = "qxrunner64.exe";
inline constexpr std::string_view program_x86 = "qxrunner.exe";

// Arguments, in the order they are added. Each name and its value are separate arguments; a flag
// has no value.
inline constexpr std::string_view arg_main_file = "-m";       // main-file URL or offline path
inline constexpr std::string_view arg_server_address = "-a";  // host:port of the game server
inline constexpr std::string_view arg_asset_url = "--asseturl";
inline constexpr std::string_view arg_server_name = "-n";
inline constexpr std::string_view arg_icon = "-i";
inline constexpr std::string_view arg_user_name = "-u";
inline constexpr std::string_view arg_session_cookie = "-t";  // the one secret: never shown
inline constexpr std::string_view arg_endpoint = "-e";
inline constexpr std::string_view flag_loader_images = "--loader-images";
inline constexpr std::string_view arg_width = "--width";
inline constexpr std::string_view arg_height = "--height";
inline constexpr std::string_view flag_force_vulkan = "--force-vulkan";
inline constexpr std::string_view arg_log_file = "-l";  // always the last argument

// Environment variables, in the order they are set, on top of the launcher's own environment.
inline constexpr std::string_view env_cache_dir = "UNITY_QX_CACHE_DIR";
inline constexpr std::string_view env_dx_dll = "UNITY_QX_DX_DLL";
inline constexpr std::string_view env_gfx_api = "TERVANE_GFX_API";
inline constexpr std::string_view env_gfx_aniso = "TERVANE_GFX_ANISO";
inline constexpr std::string_view env_gfx_msaa = "TERVANE_GFX_MSAA";
inline constexpr std::string_view env_gfx_lodbias = "TERVANE_GFX_LODBIAS";
inline constexpr std::string_view env_gfx_chain = "TERVANE_GFX_CHAIN";
inline constexpr std::string_view env_fps_cap = "UNITY_QX_FPS_CAP";
inline constexpr std::string_view env_prefs_file = "UNITY_QX_PREFS_FILE";
inline constexpr std::string_view env_log_dir = "UNITY_QX_LOG_DIR";
inline constexpr std::string_view env_gfx_log = "TERVANE_GFX_LOG";

// The prefixes of the variables that belong to the runner and to the graphics layer.
inline constexpr std::string_view env_runner_prefix = "UNITY_QX_";
inline constexpr std::string_view env_gfx_prefix = "TERVANE_GFX_";

// Values of UNITY_QX_FPS_CAP besides a decimal limit.
inline constexpr std::string_view fps_cap_old = "old";

// Files in the resource folder.
inline constexpr std::string_view gfx_dll_x64 = "tervane_gfx64.dll";
inline constexpr std::string_view gfx_dll_x86 = "tervane_gfx32.dll";
inline constexpr std::string_view reshade_dll = "d3d9.dll";
inline constexpr std::string_view reshade_ini = "ReShade.ini";
inline constexpr std::string_view reshade_log = "ReShade.log";
inline constexpr std::string_view official_icon = "tervane.ico";
inline constexpr std::string_view loading_picture_dir = "assets/img";
inline constexpr std::string_view loading_picture = "unity-morvent.png";

// The per-launch log folder ("logs_" and the local start time) and what it holds.
inline constexpr std::string_view log_dir_prefix = "logs_";
inline constexpr std::string_view log_dir_time_format = "%Y-%m-%d_%H-%M-%S";
inline constexpr std::string_view runner_log = "qxrunner.log";
inline constexpr std::string_view gfx_log = "tervane-gfx.log";
inline constexpr std::string_view stdout_log = "stdout.log";
inline constexpr std::string_view stderr_log = "stderr.log";

// The runner's game cache folder name is the version's UUID; the main file in an offline folder:
inline constexpr std::string_view main_file = "main.unity3d";

}  // namespace launch::runner
