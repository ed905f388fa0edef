/*
 * Reads and writes the launcher and game settings as JSON and supplies their defaults. Text or a
 * parsed value is first read into ConfigForm, which remembers whether the two path keys were
 * present; from_form then makes the Config and fills in missing paths from the AppStatics record.
 * Writing goes back through to_form, so both directions use the same key tables. The Codec
 * specializations must stay above the parse and write functions, since a specialization has to be
 * declared before the first use that would instantiate it.
 */
#include "state/settings.hpp"

#include "core/json_record.hpp"
#include "core/text.hpp"

namespace json = core::json;

namespace state {
namespace {

// A path setting as read: absent until the key is seen. Its default needs the paths record, which
// the record tables cannot reach, so it is filled in after the read.
struct PathSetting {
  // An empty string in the file counts as given and stays empty; only a missing key leaves this
  // unset and gets the default path.
  std::optional<std::string> text;
};

// What the readers fill: the settings plus the two path settings as read.
struct LauncherSettingsForm : LauncherSettings {
  // The key table reads and writes these two members, not the inherited path strings, so both
  // conversions below have to carry the text across.
  PathSetting game_cache_path_read;
  PathSetting offline_cache_path_read;
};

struct ConfigForm {
  LauncherSettingsForm launcher;
  GameSettings game;
};

// An inherited member as a member of the form.
template <class F>
constexpr F LauncherSettingsForm::*in_form(F LauncherSettings::*member) {
  // A pointer to a base member converts implicitly to a pointer to a member of the derived class.
  // The table is typed on the form, while &L::theme by itself has the type of a LauncherSettings
  // member.
  return member;
}

LauncherSettingsForm to_form(const LauncherSettings& s) {
  LauncherSettingsForm f;
  // Copies the base part only; the two path members belong to the form and are set next.
  static_cast<LauncherSettings&>(f) = s;
  f.game_cache_path_read.text = s.game_cache_path;
  f.offline_cache_path_read.text = s.offline_cache_path;
  return f;
}

Config from_form(ConfigForm&& form, const AppStatics& paths) {
  Config c;
  LauncherSettingsForm& f = form.launcher;
  // This moves only the base part out of the form, so the path members read below are still
  // intact. The inherited path strings are overwritten, since the table never fills them.
  c.launcher = std::move(static_cast<LauncherSettings&>(f));
  // With the key missing the result is the qx_cache_dir text; with "D:/cache" in the file it is
  // "D:/cache".
  c.launcher.game_cache_path =
      f.game_cache_path_read.text ? std::move(*f.game_cache_path_read.text) : default_game_cache_path(paths);
  c.launcher.offline_cache_path =
      f.offline_cache_path_read.text ? std::move(*f.offline_cache_path_read.text) : default_offline_cache_path(paths);
  c.game = std::move(form.game);
  return c;
}

ConfigForm to_form(const Config& c) { return ConfigForm{to_form(c.launcher), c.game}; }

}  // namespace
}  // namespace state

namespace core::json {

template <>
struct Codec<state::ReleaseChannel> : EnumCodec<state::ReleaseChannel> {
  static const EnumTable<state::ReleaseChannel>& table() {
    using enum state::ReleaseChannel;
    // The first list pairs names with values, the second holds a further spelling of prerelease,
    // and the last argument is what an unknown name reads as: "beta" gives release.
    static const EnumTable<state::ReleaseChannel> t{
        {{"prerelease", prerelease}, {"release", release}}, {{"pre_release", prerelease}}, release};
    return t;
  }
};

template <>
struct Codec<state::LaunchBehavior> : EnumCodec<state::LaunchBehavior> {
  static const EnumTable<state::LaunchBehavior>& table() {
    using enum state::LaunchBehavior;
    // The fallback equals the default for a missing key in the launcher table, so an unknown
    // behavior and an absent one both give hide. Change the two together.
    static const EnumTable<state::LaunchBehavior> t{{{"quit", quit}, {"stay_open", stay_open}, {"hide", hide}}, {}, hide};
    return t;
  }
};

// No fallback: an unknown theme is an error.
template <>
struct Codec<state::LauncherTheme> : EnumCodec<state::LauncherTheme> {
  static const EnumTable<state::LauncherTheme>& table() {
    using enum state::LauncherTheme;
    static const EnumTable<state::LauncherTheme> t{
        {{"tervane", tervane}, {"morvent_dark", morvent_dark}, {"morvent_light", morvent_light}}};
    return t;
  }
};

template <>
struct Codec<state::GraphicsApi> : EnumCodec<state::GraphicsApi> {
  static const EnumTable<state::GraphicsApi>& table() {
    using enum state::GraphicsApi;
    // An unknown name reads as dx9, the same as a missing key in the game table.
    static const EnumTable<state::GraphicsApi> t{{{"vulkan", vulkan}, {"dx12", dx12}, {"dx9", dx9}}, {}, dx9};
    return t;
  }
};

template <>
struct Codec<state::WebPlayerArchitecture> : EnumCodec<state::WebPlayerArchitecture> {
  static const EnumTable<state::WebPlayerArchitecture>& table() {
    using enum state::WebPlayerArchitecture;
    // Here too the fallback repeats the default in the game table, x64.
    static const EnumTable<state::WebPlayerArchitecture> t{{{"x86", x86}, {"x64", x64}}, {}, x64};
    return t;
  }
};

template <>
struct Codec<state::GraphicsQuality> : EnumCodec<state::GraphicsQuality> {
  static const EnumTable<state::GraphicsQuality>& table() {
    using enum state::GraphicsQuality;
    // "low" is not in the list, so it reads as high, which is also the default for a missing key.
    static const EnumTable<state::GraphicsQuality> t{{{"original", original}, {"ultra", ultra}, {"high", high}}, {}, high};
    return t;
  }
};

// "off", "on", or {"on_with_limiter": limit}; any other name reads as on. The limit comes only in
// the object form: a bare "on_with_limiter" is an error, not on.
template <>
struct Codec<state::FpsFix> {
  static bool read(ReadContext& ctx, ValueRef v, state::FpsFix& out) {
    using FpsMode = state::FpsFix::Mode;
    return read_variant(ctx, v, [&](Variant& var) {
      if (var.name() == "on_with_limiter") {
        out.mode = FpsMode::on_with_limiter;
        // The limit is read straight into the output after the mode has been set, so a failed read
        // leaves the mode already changed. Callers must not use the output when the result is
        // false.
        return var.newtype(out.limit);
      }
      out = var.name() == "off" ? state::FpsFix::turned_off() : state::FpsFix::turned_on();
      return var.unit();
    });
  }
  static void write(Writer& w, const state::FpsFix& f) {
    using FpsMode = state::FpsFix::Mode;
    // The limit is written only in limiter mode: 60 becomes {"on_with_limiter":60}. In the other
    // modes a limit left in the struct is not saved.
    if (f.mode != FpsMode::on_with_limiter) return w.write_string(f.mode == FpsMode::off ? "off" : "on");
    w.begin_object();
    w.key("on_with_limiter");
    w.write_unsigned(f.limit);
    w.end_object();
  }
};

template <>
struct Codec<state::WindowSize> : RecordCodec<state::WindowSize> {
  static const Record<state::WindowSize>& record() {
    using state::WindowSize;
    // Both sides are required, so a window size with only a width is an error.
    static const auto r = Record<WindowSize>("WindowSize")
                              .required("width", &WindowSize::width)
                              .required("height", &WindowSize::height);
    return r;
  }
};

template <>
struct Codec<state::GameSettings> : RecordCodec<state::GameSettings> {
  static const Record<state::GameSettings>& record() {
    using namespace state;
    using G = GameSettings;
    // launch_command is read but never written back, so it is gone from the JSON after the next
    // save; load_launch_profiles can turn it into a custom profile before that. A missing
    // launch_profile reads as an empty Uuid, which repair_selection replaces with an existing
    // profile if it matches none.
    static const auto r = Record<G>("GameSettings")
                              .defaulted("graphics_api", &G::graphics_api, GraphicsApi::dx9)
                              .defaulted("fps_fix", &G::fps_fix, FpsFix::turned_on())
                              .optional("window_size", &G::window_size)
                              .optional("launch_command", &G::launch_command, Write::never)
                              .defaulted("launch_profile", &G::launch_profile, core::Uuid{})
                              .defaulted("web_player_architecture", &G::web_player_architecture,
                                         WebPlayerArchitecture::x64)
                              .defaulted("native_resolution", &G::native_resolution, true)
                              .defaulted("reshade", &G::reshade, false)
                              .defaulted("reshade_depth", &G::reshade_depth, false)
                              .defaulted("graphics_quality", &G::graphics_quality, GraphicsQuality::high);
    return r;
  }
};

template <>
struct Codec<state::PathSetting> {
  static bool read(ReadContext& ctx, ValueRef v, state::PathSetting& out) {
    // The string must exist before the reader can fill it, and creating it also marks the key as
    // seen.
    out.text.emplace();
    return Codec<std::string>::read(ctx, v, *out.text);
  }
  // Settings that come through to_form have the text set, so the empty string is written only for
  // a PathSetting that was never filled.
  static void write(Writer& w, const state::PathSetting& p) { w.write_string(p.text ? *p.text : std::string()); }
};

template <>
struct Codec<state::LauncherSettingsForm> : RecordCodec<state::LauncherSettingsForm> {
  static const Record<state::LauncherSettingsForm>& record() {
    using namespace state;
    using L = LauncherSettings;
    using F = LauncherSettingsForm;
    // The paths default to an unset PathSetting because AppStatics is out of reach here; from_form
    // completes them. A missing theme stays absent, unlike in default_launcher_settings, which
    // sets tervane.
    static const auto r =
        Record<F>("LauncherSettings")
            .defaulted("check_for_updates", in_form(&L::check_for_updates), true)
            .defaulted("release_channel", in_form(&L::release_channel), ReleaseChannel::release)
            .defaulted("discord_integration", in_form(&L::discord_integration), true)
            .optional("theme", in_form(&L::theme))
            .defaulted("use_offline_caches", in_form(&L::use_offline_caches), true)
            .defaulted("verify_offline_caches", in_form(&L::verify_offline_caches), false)
            .defaulted("delete_old_game_caches", in_form(&L::delete_old_game_caches), true)
            .defaulted("launch_behavior", in_form(&L::launch_behavior), LaunchBehavior::hide)
            .defaulted("game_cache_path", &F::game_cache_path_read, PathSetting{})
            .defaulted("offline_cache_path", &F::offline_cache_path_read, PathSetting{})
            .defaulted("proxy_asset_downloads", in_form(&L::proxy_asset_downloads), true)
            .defaulted("enable_easter_eggs", in_form(&L::enable_easter_eggs), true)
            .defaulted("language", in_form(&L::language), [] { return default_language(); });
    return r;
  }
};

template <>
struct Codec<state::ConfigForm> : RecordCodec<state::ConfigForm> {
  static const Record<state::ConfigForm>& record() {
    using state::ConfigForm;
    // Both sections must be present, but they may be empty: {"launcher":{},"game":{}} gives a full
    // set of defaults, while {"launcher":{}} is an error.
    static const auto r = Record<ConfigForm>("Config")
                              .required("launcher", &ConfigForm::launcher)
                              .required("game", &ConfigForm::game);
    return r;
  }
};

}  // namespace core::json

namespace state {

std::string default_game_cache_path(const AppStatics& paths) { return core::path_to_text(paths.qx_cache_dir); }

std::string default_offline_cache_path(const AppStatics& paths) {
  return core::path_to_text(paths.offline_cache_dir);
}

// Used both for a missing key in the launcher table and for fresh settings, so the two can't drift
// apart.
std::string default_language() { return "en"; }

LauncherSettings default_launcher_settings(const AppStatics& paths) {
  // Fields not set below keep the values LauncherSettings starts with. Defaults for missing keys
  // stand separately in the launcher table, so a changed default has to be changed in both places.
  LauncherSettings s;
  s.theme = LauncherTheme::tervane;
  s.game_cache_path = default_game_cache_path(paths);
  s.offline_cache_path = default_offline_cache_path(paths);
  s.language = default_language();
  return s;
}

GameSettings default_game_settings() { return GameSettings{}; }

core::Result<Config> parse_config(std::string_view text, const AppStatics& paths) {
  auto form = json::from_text<ConfigForm>(text);
  if (!form) return std::unexpected(form.error());
  // The form is converted only after a full read, so a caller gets a complete Config or an error.
  return from_form(std::move(*form), paths);
}

// Differs from parse_config only in starting from a value already parsed; missing paths are filled
// in the same way.
core::Result<Config> config_from_json_value(json::ValueRef value, const AppStatics& paths) {
  auto form = json::from_value<ConfigForm>(value);
  if (!form) return std::unexpected(form.error());
  return from_form(std::move(*form), paths);
}

// Paths filled in as defaults are written as plain text like chosen ones. After a save they read
// as given, and a later change of the default folders no longer affects them.
std::string config_to_pretty_json(const Config& config) { return json::to_pretty(to_form(config)); }

std::string config_to_json(const Config& config) { return json::to_compact(to_form(config)); }

}  // namespace state
