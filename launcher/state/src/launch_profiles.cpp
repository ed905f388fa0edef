#include "state/launch_profiles.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "core/file_write.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace json = core::json;

const json::Record<state::LaunchProfile>& json::Codec<state::LaunchProfile>::record() {
  using state::LaunchProfile;
  static const auto r = Record<LaunchProfile>("LaunchProfile")
                            .required("uuid", &LaunchProfile::uuid)
                            .required("name", &LaunchProfile::name)
                            .required("command", &LaunchProfile::command)
                            .required("preset", &LaunchProfile::preset)
                            .optional("weight", &LaunchProfile::weight, Write::always);
  return r;
}

const json::Record<state::LaunchProfiles>& json::Codec<state::LaunchProfiles>::record() {
  using state::LaunchProfiles;
  static const auto r = Record<LaunchProfiles>("LaunchProfiles").required("profiles", &LaunchProfiles::profiles);
  return r;
}

namespace state {
namespace fs = std::filesystem;

namespace {

constinit core::log::Target kStateLog{"gravlin::state"};

struct PresetDefinition {
  const char* name;
  const char* command;
  std::optional<std::int64_t> weight;
};

// The runner started exactly as the launch preparation built it.
const PresetDefinition builtin_presets[] = {
    {"Native", "{}", std::nullopt},
};

std::vector<LaunchProfile> make_builtin_presets() {
  std::vector<LaunchProfile> out;
  for (const auto& d : builtin_presets) out.push_back(new_preset_profile(d.name, d.command, d.weight));
  return out;
}

core::Result<LaunchProfiles> read_profiles_file(const fs::path& path) {
  auto text = core::read_file(path);
  if (!text) return std::unexpected(text.error());
  if (!json::is_valid_utf8(*text)) return core::fail("stream did not contain valid UTF-8");
  return json::from_text<LaunchProfiles>(*text);
}

// Whether anything is at the path; when that can't be told, assume so.
bool something_at(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// Removes the real folders (never files, never links) of compat_data_dir whose names are not the
// lower-case UUID of a current profile. A folder that can't be listed or read is left alone.
void prune_compat_data(const fs::path& dir, const std::vector<LaunchProfile>& profiles) {
  std::set<std::string, std::less<>> current;
  for (const auto& p : profiles) current.insert(p.uuid.to_string());

  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  // Collected first: removing entries while the folder is being listed may skip some.
  std::vector<fs::path> stale;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    auto status = it->symlink_status(entry_ec);
    if (entry_ec || status.type() != fs::file_type::directory) continue;
    if (!current.contains(core::path_to_text(it->path().filename()))) stale.push_back(it->path());
  }

  for (const auto& path : stale) {
    std::error_code rm;
    fs::remove_all(path, rm);
    if (rm)
      kStateLog->warn("Failed to remove old compat data dir {}: {}", core::path_to_text(path), core::os_error_text(rm.value()));
    else
      kStateLog->info("Removed old compat data dir {}", core::path_to_text(path));
  }
}

void repair_selection(GameSettings& settings, const std::vector<LaunchProfile>& profiles) {
  if (profiles.empty()) {
    settings.launch_profile = core::Uuid{};
    return;
  }
  auto same = [&](const LaunchProfile& p) { return p.uuid == settings.launch_profile; };
  if (std::any_of(profiles.begin(), profiles.end(), same)) return;
  auto preset = std::find_if(profiles.begin(), profiles.end(), [](const LaunchProfile& p) { return p.preset; });
  settings.launch_profile = (preset != profiles.end() ? *preset : profiles.front()).uuid;
}

}  // namespace

LaunchProfile new_launch_profile(std::string name, std::string command) {
  return LaunchProfile{core::Uuid::random_v4(), std::move(name), std::move(command), false, std::nullopt};
}

LaunchProfile new_preset_profile(std::string name, std::string command, std::optional<std::int64_t> weight) {
  return LaunchProfile{core::Uuid::random_v4(), std::move(name), std::move(command), true, weight};
}

void sort_launch_profiles(std::vector<LaunchProfile>& profiles) {
  std::stable_sort(profiles.begin(), profiles.end(), [](const LaunchProfile& a, const LaunchProfile& b) {
    if (a.preset != b.preset) return a.preset;
    // Compared as given, not negated: the negation of the smallest weight does not exist.
    const std::int64_t wa = a.weight.value_or(0), wb = b.weight.value_or(0);
    if (wa != wb) return wb < wa;
    return a.name < b.name;  // std::string compares bytes as unsigned
  });
}

void load_preset_profiles(std::vector<LaunchProfile>& profiles, bool reset) {
  if (reset) std::erase_if(profiles, [](const LaunchProfile& p) { return p.preset; });
  kStateLog->info("Loading preset launch profiles");

  std::vector<LaunchProfile> builtins = make_builtin_presets();
  std::vector<bool> matched(builtins.size(), false);
  std::vector<LaunchProfile> merged;
  merged.reserve(profiles.size() + builtins.size());
  for (LaunchProfile& p : profiles) {
    if (!p.preset) {
      merged.push_back(std::move(p));
      continue;
    }
    for (std::size_t i = 0; i < builtins.size(); ++i) {
      if (matched[i] || builtins[i].name != p.name) continue;
      LaunchProfile refreshed = builtins[i];
      refreshed.uuid = p.uuid;  // a stored preset keeps its identity from run to run
      merged.push_back(std::move(refreshed));
      matched[i] = true;
      break;
    }
    // A preset with no unmatched built-in of its name is dropped.
  }
  for (std::size_t i = 0; i < builtins.size(); ++i) {
    if (!matched[i]) merged.push_back(std::move(builtins[i]));
  }
  profiles = std::move(merged);
  sort_launch_profiles(profiles);
}

fs::path launch_profiles_path(const AppStatics& paths) { return paths.app_data_dir / "launch_profiles.json"; }

LoadedLaunchProfiles load_launch_profiles(GameSettings& settings, const AppStatics& paths) {
  LoadedLaunchProfiles out;
  const fs::path file = launch_profiles_path(paths);
  if (auto stored = read_profiles_file(file)) {
    out.profiles = std::move(stored->profiles);
    load_preset_profiles(out.profiles, false);
    kStateLog->info("Loaded {} launch profiles from app data", out.profiles.size());
  } else {
    // Why the file gave nothing is not reported; whether it is there decides whether it may be
    // overwritten and whether the folders of its profiles may be pruned.
    out.file_unreadable = something_at(file);
    load_preset_profiles(out.profiles, false);
    if (settings.launch_command) {
      LaunchProfile custom = new_launch_profile("Custom Profile", *settings.launch_command);
      settings.launch_profile = custom.uuid;
      out.profiles.push_back(std::move(custom));
    }
  }
  sort_launch_profiles(out.profiles);
  // The profiles of a file that could not be read are unknown: their folders stay.
  if (!out.file_unreadable) prune_compat_data(paths.compat_data_dir, out.profiles);
  repair_selection(settings, out.profiles);
  return out;
}

core::Status update_profile_entry(std::vector<LaunchProfile>& profiles, LaunchProfile profile) {
  auto it = std::find_if(profiles.begin(), profiles.end(),
                         [&](const LaunchProfile& p) { return p.uuid == profile.uuid; });
  if (it == profiles.end()) return core::fail("Launch profile with UUID {} not found", profile.uuid);
  if (it->preset) return core::fail("Cannot modify preset launch profile");
  profile.preset = it->preset;
  *it = std::move(profile);
  return {};
}

std::string launch_profiles_to_pretty_json(const std::vector<LaunchProfile>& profiles) {
  return json::to_pretty(LaunchProfiles{profiles});
}

}  // namespace state
