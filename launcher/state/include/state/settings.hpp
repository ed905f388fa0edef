#pragma once
// The settings file `config.json`: the launcher's own settings and the game settings, their
// defaults, and the two readers (text and already parsed value) and two writers (file and reply).
//
// Enumerations are read leniently (an unknown name takes the last listed value), except the theme:
// an unknown theme makes the whole record unreadable.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/uuid.hpp"
#include "state/paths.hpp"

namespace state {

enum class ReleaseChannel : std::uint8_t { prerelease, release };
enum class LaunchBehavior : std::uint8_t { quit, stay_open, hide };
enum class LauncherTheme : std::uint8_t { tervane, morvent_dark, morvent_light };

enum class GraphicsApi : std::uint8_t { vulkan, dx12, dx9 };
enum class WebPlayerArchitecture : std::uint8_t { x86, x64 };
enum class GraphicsQuality : std::uint8_t { original, ultra, high };

// The runner's frame-rate setting: off, on, or on with a frame limit.
struct FpsFix {
  enum class Mode : std::uint8_t { on_with_limiter, off, on };
  Mode mode = Mode::on;
  std::uint32_t limit = 0;  // frames per second; meaningful with on_with_limiter only

  static FpsFix with_limiter(std::uint32_t limit) { return {Mode::on_with_limiter, limit}; }
  static FpsFix turned_off() { return {Mode::off, 0}; }
  static FpsFix turned_on() { return {Mode::on, 0}; }

  bool operator==(const FpsFix& o) const {
    return mode == o.mode && (mode != Mode::on_with_limiter || limit == o.limit);
  }
};

struct WindowSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const WindowSize&) const = default;
};

struct LauncherSettings {
  bool check_for_updates = true;
  ReleaseChannel release_channel = ReleaseChannel::release;
  bool discord_integration = true;
  std::optional<LauncherTheme> theme;  // absent: the front-end's own default look
  bool use_offline_caches = true;
  bool verify_offline_caches = false;
  bool delete_old_game_caches = true;
  LaunchBehavior launch_behavior = LaunchBehavior::hide;
  std::string game_cache_path;     // stored as the user gave it; default from the paths record
  std::string offline_cache_path;  // likewise
  bool proxy_asset_downloads = true;
  bool enable_easter_eggs = true;
  std::string language = "en";
  bool operator==(const LauncherSettings&) const = default;
};

struct GameSettings {
  GraphicsApi graphics_api = GraphicsApi::dx9;
  FpsFix fps_fix;
  std::optional<WindowSize> window_size;      // absent: native_resolution decides
  std::optional<std::string> launch_command;  // older files only: read, never written
  core::Uuid launch_profile;                  // nil: none chosen yet
  WebPlayerArchitecture web_player_architecture = WebPlayerArchitecture::x64;
  bool native_resolution = true;
  bool reshade = false;
  bool reshade_depth = false;
  GraphicsQuality graphics_quality = GraphicsQuality::high;
  bool operator==(const GameSettings&) const = default;
};

struct Config {
  LauncherSettings launcher;
  GameSettings game;
  bool operator==(const Config&) const = default;
};

// Per-member defaults. A path with bytes that are not UTF-8 gets U+FFFD in their place.
std::string default_game_cache_path(const AppStatics& paths);     // qx_cache_dir as text
std::string default_offline_cache_path(const AppStatics& paths);  // offline_cache_dir as text
std::string default_language();                                   // "en"

// The launcher half as a reset gives it (theme "tervane"); the game half's defaults.
LauncherSettings default_launcher_settings(const AppStatics& paths);
GameSettings default_game_settings();

// The text reader (the settings file, the built-in default file): duplicate keys fail, errors end
// with " at line L column C", only whitespace may follow the value. Missing path settings take
// their defaults from `paths`.
core::Result<Config> parse_config(std::string_view text, const AppStatics& paths);

// The value reader (the `config` argument of update_config): the same rules without positions.
core::Result<Config> config_from_json_value(core::json::ValueRef value, const AppStatics& paths);

std::string config_to_pretty_json(const Config& config);  // the file form
std::string config_to_json(const Config& config);         // compact, for replies

}  // namespace state
