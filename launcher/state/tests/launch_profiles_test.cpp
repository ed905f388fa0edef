/*
 * Checks how stored launch profiles are merged with the built-in ones, sorted, loaded, written and
 * edited. load_launch_profiles joins the steps: it reads the file or falls back to the older
 * launch command in the settings, merges the presets, repairs the selected profile and, after a
 * good read, removes compatibility folders that belong to no profile. It changes the settings
 * passed to it and deletes folders, but leaves the profile file alone. Merging, sorting, JSON and
 * updates are also tested directly on lists and text, while the loader tests use Folders to give
 * each case its own paths.
 */
#include "state/launch_profiles.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "core/text.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/test_dir.hpp"

namespace fs = std::filesystem;
namespace json = core::json;
using namespace state;

namespace {

constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();

// For literals in these tests: the parse result is dereferenced without a check, so the text has
// to be a valid UUID. It also runs during static initialisation for the two constants below.
core::Uuid uuid(const char* text) { return *core::Uuid::parse(text); }

const core::Uuid native_id = uuid("5a1d1e2b-0c3f-4d5e-8f90-a1b2c3d4e5f6");
// Several tests write this UUID in upper case or without hyphens, to see whether the spelling
// matters.
const core::Uuid user_id = uuid("0f8fad5b-d9cb-469f-a165-70867728950e");

// Binary mode keeps the bytes as they are for exact comparison. A file that cannot be opened gives
// an empty string, not an error.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_bytes(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of the statement and the
  // loader sees the complete file.
  std::ofstream(path, std::ios::binary) << text;
}

// Each call makes a new UUID, even for an equal name. Without a weight the profile sorts as if it
// had weight 0.
LaunchProfile user(const char* name, std::optional<std::int64_t> weight = std::nullopt) {
  LaunchProfile p = new_launch_profile(name, std::string(name) + " {}");
  p.weight = weight;
  return p;
}

// The default command and the weight of 9 differ from those of the built-in preset, so a merge
// that kept stored values would show up in the checks.
LaunchProfile stored_preset(const char* name, core::Uuid id, std::string command = "old {}") {
  return LaunchProfile{id, name, std::move(command), true, 9};
}

std::vector<std::string> names(const std::vector<LaunchProfile>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.name);
  return out;
}

// A temporary application-data folder and compatibility-data folder.
struct Folders {
  TestDir dir;
  // The initialiser reads dir, which therefore has to be declared above it. Neither folder is
  // created here, so a test can also start without them.
  AppStatics paths = [this] {
    AppStatics p;
    p.app_data_dir = dir.path() / "app";
    p.compat_data_dir = dir.path() / "compat";
    return p;
  }();
  void store(const std::vector<LaunchProfile>& list) const {
    write_bytes(launch_profiles_path(paths), launch_profiles_to_pretty_json(list));
  }
};

}  // namespace

TEST(LaunchProfiles, NewProfiles) {
  LaunchProfile a = new_launch_profile("Wine", "wine {}");
  LaunchProfile b = new_launch_profile("Wine", "wine {}");
  // Equal names and commands still make two separate profiles, since the UUID is what identifies
  // one.
  EXPECT_NE(a.uuid, b.uuid);
  EXPECT_FALSE(a.preset);
  EXPECT_FALSE(a.weight);
  LaunchProfile p = new_preset_profile("P", "{}", -3);
  EXPECT_TRUE(p.preset);
  EXPECT_EQ(p.weight, -3);
  AppStatics paths;
  paths.app_data_dir = "/x/app";
  EXPECT_EQ(launch_profiles_path(paths), fs::path("/x/app/launch_profiles.json"));
}

TEST(LaunchProfiles, PresetMergeAndOrder) {
  const core::Uuid second_native = uuid("6b2e2f3c-1d40-4e5f-9a01-b2c3d4e5f607");
  struct Case {
    const char* name;
    std::vector<LaunchProfile> stored;
    bool reset;
    std::vector<std::string> order;
    std::optional<core::Uuid> native_uuid;  // absent: a new one
  };
  // Weights sort from high to low, an absent one counts as 0, and ties go by the bytes of the
  // name. So b (1) leads, "A" (65) precedes "a" (97), and c (-1) is last; "none" precedes "zero"
  // for the same reason. The smallest 64-bit weight has no positive counterpart, so an order that
  // negated or subtracted weights would overflow.
  const Case cases[] = {
      {"a user profile and no preset", {user("mine")}, false, {"Native", "mine"}, std::nullopt},
      {"a stored Native keeps its UUID", {stored_preset("Native", native_id)}, false, {"Native"}, native_id},
      {"the first of two stored Natives wins",
       {user("z"), stored_preset("Native", native_id), stored_preset("Native", second_native)},
       false,
       {"Native", "z"},
       native_id},
      {"a preset with no built-in of its name is dropped", {stored_preset("Proton", second_native), user("u")}, false,
       {"Native", "u"}, std::nullopt},
      {"weight, then bytes", {user("b", 1), user("a"), user("A"), user("c", -1)}, false,
       {"Native", "b", "A", "a", "c"}, std::nullopt},
      {"extreme weights", {user("low", i64_min), user("zero", 0), user("high", i64_max), user("none")}, false,
       {"Native", "high", "none", "zero", "low"}, std::nullopt},
      {"a preset outranks any weight", {user("heavy", i64_max), stored_preset("Native", native_id)}, false,
       {"Native", "heavy"}, native_id},
      {"reset drops stored presets", {stored_preset("Native", native_id), user("u")}, true, {"Native", "u"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Works on a copy, because the case is const and the merge changes the list in place.
    std::vector<LaunchProfile> list = c.stored;
    load_preset_profiles(list, c.reset);
    EXPECT_EQ(names(list), c.order);
    const LaunchProfile& native = list.front();
    EXPECT_TRUE(native.preset);
    // The command and weight come from the built-in preset even when one is stored; only the UUID
    // is carried over, so a selection saved earlier still finds its profile.
    EXPECT_EQ(native.command, "{}");
    EXPECT_FALSE(native.weight);
    if (c.native_uuid) {
      EXPECT_EQ(native.uuid, *c.native_uuid);
    } else {
      // A new UUID must not be that of a stored preset which was dropped or reset.
      EXPECT_NE(native.uuid, native_id);
      EXPECT_NE(native.uuid, second_native);
    }
    for (const auto& p : list) {
      if (&p != &native) {
        EXPECT_FALSE(p.preset) << p.name;
      }
    }
  }
}

TEST(LaunchProfiles, SortIsStable) {
  // Name and weight are equal, so only the starting order can decide. The UUIDs differ, which
  // would reveal a sort that used them to break ties.
  std::vector<LaunchProfile> list = {user("same"), user("same"), user("same")};
  list[0].command = "1";
  list[1].command = "2";
  list[2].command = "3";
  sort_launch_profiles(list);
  EXPECT_EQ(list[0].command, "1");
  EXPECT_EQ(list[1].command, "2");
  EXPECT_EQ(list[2].command, "3");
}

TEST(LaunchProfiles, LoadFromTheFile) {
  Folders f;
  LaunchProfile mine = user("mine");
  mine.uuid = user_id;
  // Stored with the user's profile first, so the order checked below comes from the loader and not
  // from the file.
  f.store({mine, stored_preset("Native", native_id)});

  test_support::LogCapture log("gravlin::state");
  GameSettings settings;
  settings.launch_profile = user_id;
  // Had this been used, a third profile named "Custom Profile" would appear in the list.
  settings.launch_command = "ignored when the file reads";
  auto loaded = load_launch_profiles(settings, f.paths);
  EXPECT_FALSE(loaded.file_unreadable);
  EXPECT_EQ(names(loaded.profiles), (std::vector<std::string>{"Native", "mine"}));
  EXPECT_EQ(loaded.profiles[0].uuid, native_id);
  EXPECT_EQ(settings.launch_profile, user_id);  // names a profile: kept
  EXPECT_EQ(log.count(spdlog::level::info, "Loading preset launch profiles"), 1u);
  EXPECT_EQ(log.count(spdlog::level::info, "Loaded 2 launch profiles from app data"), 1u);

  // A selection that names no profile goes to the first preset.
  settings.launch_profile = uuid("11111111-1111-4111-8111-111111111111");
  loaded = load_launch_profiles(settings, f.paths);
  EXPECT_EQ(settings.launch_profile, native_id);
  // The nil UUID, which is what an unset selection holds, is repaired like an unknown one.
  settings.launch_profile = core::Uuid{};
  loaded = load_launch_profiles(settings, f.paths);
  EXPECT_EQ(settings.launch_profile, native_id);
}

TEST(LaunchProfiles, FallbackWithoutAFile) {
  struct Case {
    const char* name;
    std::optional<std::string> launch_command;
    std::vector<std::string> order;
  };
  // An empty command is still a present one and becomes a profile; only an absent value adds none.
  const Case cases[] = {
      {"older launch command", "gamemoderun {}", {"Native", "Custom Profile"}},
      {"empty launch command", "", {"Native", "Custom Profile"}},
      {"no launch command", std::nullopt, {"Native"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folders f;
    test_support::LogCapture log("gravlin::state");
    GameSettings settings;
    settings.launch_command = c.launch_command;
    auto loaded = load_launch_profiles(settings, f.paths);
    EXPECT_FALSE(loaded.file_unreadable);
    EXPECT_EQ(names(loaded.profiles), c.order);
    EXPECT_EQ(log.count(spdlog::level::info, "Loading preset launch profiles"), 1u);
    // A missing file is normal on a first start, so the preset message has to be the only record.
    ASSERT_EQ(log.records().size(), 1u);  // nothing about the missing file
    if (c.launch_command) {
      const LaunchProfile& custom = loaded.profiles.back();
      EXPECT_EQ(custom.command, *c.launch_command);
      EXPECT_FALSE(custom.preset);
      EXPECT_FALSE(custom.weight);
      // The selection moves to the profile made from the older command, so that games keep
      // starting the way they did before. With no such command it goes to the preset.
      EXPECT_EQ(settings.launch_profile, custom.uuid);
    } else {
      EXPECT_EQ(settings.launch_profile, loaded.profiles.front().uuid);
    }
  }
}

TEST(LaunchProfiles, CompatDataPruning) {
  Folders f;
  LaunchProfile mine = user("mine");
  mine.uuid = user_id;
  f.store({mine, stored_preset("Native", native_id)});

  const fs::path compat = f.paths.compat_data_dir;
  const fs::path current = compat / "0f8fad5b-d9cb-469f-a165-70867728950e";
  const fs::path preset_folder = compat / "5a1d1e2b-0c3f-4d5e-8f90-a1b2c3d4e5f6";
  // The same UUID as the current folder in capitals. It is removed, so folder names are compared
  // as text with the lower-case form; this needs a file system that tells case apart.
  const fs::path upper = compat / "0F8FAD5B-D9CB-469F-A165-70867728950E";
  const fs::path stale = compat / "99999999-9999-4999-8999-999999999999";
  const fs::path plain_file = compat / "88888888-8888-4888-8888-888888888888";
  const fs::path link = compat / "77777777-7777-4777-8777-777777777777";
  const fs::path outside = f.dir.path() / "outside";
  write_bytes(current / "pfx" / "user.reg", "keep");
  fs::create_directories(preset_folder);
  write_bytes(upper / "x", "x");
  // Nested content checks that a stale folder is removed with everything below it.
  write_bytes(stale / "deep" / "deeper" / "file", "x");
  write_bytes(plain_file, "a file");
  write_bytes(outside / "target-file", "must survive");
  // The link's name is a UUID that no profile has, yet it has to stay: only real folders are
  // pruned, and following the link would delete data outside the compatibility folder.
  fs::create_directory_symlink(outside, link);

  test_support::LogCapture log("gravlin::state");
  GameSettings settings;
  auto loaded = load_launch_profiles(settings, f.paths);
  ASSERT_FALSE(loaded.file_unreadable);

  EXPECT_TRUE(fs::exists(current / "pfx" / "user.reg"));
  EXPECT_TRUE(fs::is_directory(preset_folder));
  EXPECT_FALSE(fs::exists(upper));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::is_regular_file(plain_file));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(outside / "target-file"));

  EXPECT_EQ(log.count(spdlog::level::info, "Removed old compat data dir " + core::path_to_text(upper)), 1u);
  EXPECT_EQ(log.count(spdlog::level::info, "Removed old compat data dir " + core::path_to_text(stale)), 1u);
  // Failed attempts are counted too, so a try at deleting the plain file or the link would be
  // noticed even if it left them in place.
  std::size_t removals = 0;
  for (const auto& r : log.records()) {
    if (r.message.starts_with("Removed old compat data dir") || r.message.starts_with("Failed to remove")) ++removals;
  }
  EXPECT_EQ(removals, 2u);
}

TEST(LaunchProfiles, MissingCompatFolderIsSkippedSilently) {
  Folders f;
  test_support::LogCapture log("gravlin::state");
  GameSettings settings;
  auto loaded = load_launch_profiles(settings, f.paths);
  EXPECT_EQ(names(loaded.profiles), std::vector<std::string>{"Native"});
  // A record above info level would mean that the absent folder was treated as a problem.
  for (const auto& r : log.records()) EXPECT_EQ(r.level, spdlog::level::info) << r.message;
  EXPECT_FALSE(fs::exists(f.paths.compat_data_dir));
}

TEST(LaunchProfiles, UnreadableFileIsReportedAndNothingIsPruned) {
  const std::string stale_name = "99999999-9999-4999-8999-999999999999";
  struct Case {
    const char* name;
    std::string text;
  };
  // 9223372036854775808 is one more than the largest signed 64-bit value, so the weight is refused
  // rather than rounded or wrapped. An empty file counts as unreadable, unlike a missing one.
  const Case cases[] = {
      {"fractional weight",
       R"({"profiles": [{"uuid": "0f8fad5b-d9cb-469f-a165-70867728950e", "name": "a", "command": "{}", "preset": false, "weight": 1.5}]})"},
      {"weight beyond 64 bits",
       R"({"profiles": [{"uuid": "0f8fad5b-d9cb-469f-a165-70867728950e", "name": "a", "command": "{}", "preset": false, "weight": 9223372036854775808}]})"},
      {"duplicate key", R"({"profiles": [], "profiles": []})"},
      {"no preset flag", R"({"profiles": [{"uuid": "0f8fad5b-d9cb-469f-a165-70867728950e", "name": "a", "command": "{}"}]})"},
      {"not JSON", "{\"profiles\": [}"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folders f;
    write_bytes(launch_profiles_path(f.paths), c.text);
    // No profile in the fallback list has this name, so a good read would remove the folder. While
    // the stored profiles are unknown it may still belong to one of them, so it has to stay.
    fs::create_directories(f.paths.compat_data_dir / stale_name);
    GameSettings settings;
    settings.launch_command = "wine {}";
    auto loaded = load_launch_profiles(settings, f.paths);
    EXPECT_TRUE(loaded.file_unreadable);
    // The older launch command steps in just as it does when there is no file.
    EXPECT_EQ(names(loaded.profiles), (std::vector<std::string>{"Native", "Custom Profile"}));
    EXPECT_EQ(settings.launch_profile, loaded.profiles.back().uuid);
    EXPECT_TRUE(fs::is_directory(f.paths.compat_data_dir / stale_name));
    EXPECT_EQ(read_bytes(launch_profiles_path(f.paths)), c.text);  // the loader never writes
  }
}

TEST(LaunchProfiles, WrittenFileMatchesTheGoldenFile) {
  std::vector<LaunchProfile> list = {
      LaunchProfile{native_id, "Native", "{}", true, std::nullopt},
      LaunchProfile{user_id, "Heavy \"quoted\"", "env DXVK_HUD=1 {} --flag", false, 5},
      LaunchProfile{uuid("6B2E2F3C-1D40-4E5F-9A01-B2C3D4E5F607"), "Lightest", "{}", false, i64_min},
  };
  const std::string golden = read_bytes(fs::path(STATE_TEST_GOLDEN) / "launch_profiles.json");
  // Catches a golden file that was not found, which read_bytes would return as empty text.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(launch_profiles_to_pretty_json(list), golden);
  auto back = json::from_text<LaunchProfiles>(golden);
  ASSERT_TRUE(back) << back.error().message;
  // Reading the text back must give an equal list, including the escaped quotes in a name and the
  // smallest possible weight.
  EXPECT_EQ(back->profiles, list);
  EXPECT_EQ(launch_profiles_to_pretty_json({}), "{\n  \"profiles\": []\n}");
}

TEST(LaunchProfiles, RecordReadFaults) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The column is that of the last character of the refused value: 93 is the second "l" of null,
  // and 12 the closing quote of "x". A record may also be given as an array in field order, but
  // then all five elements are needed; column 58 is the closing bracket.
  const Case cases[] = {
      {"5", "invalid type: integer `5`, expected struct LaunchProfile at line 1 column 1"},
      {R"(["0f8fad5b-d9cb-469f-a165-70867728950e", "n", "{}", false])",
       "invalid length 4, expected struct LaunchProfile with 5 elements at line 1 column 58"},
      {R"({"uuid": "0f8fad5b-d9cb-469f-a165-70867728950e", "name": "n", "command": "{}", "preset": null})",
       "invalid type: null, expected a boolean at line 1 column 93"},
      {R"({"uuid": "x", "name": "n", "command": "{}", "preset": false})",
       "UUID parsing failed: invalid length: expected 32 or 36 characters, found 1 at line 1 column 12"},
  };
  for (const auto& c : cases) {
    auto p = json::from_text<LaunchProfile>(c.text);
    ASSERT_FALSE(p) << c.text;
    EXPECT_EQ(p.error().message, c.error) << c.text;
  }
  auto file = json::from_text<LaunchProfiles>("[]");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message, "invalid length 0, expected struct LaunchProfiles with 1 element at line 1 column 2");

  // Keys may come in any order, unknown ones are skipped, and a UUID in capitals without hyphens
  // reads as the same value.
  auto unknown = json::from_text<LaunchProfile>(
      R"({"weight": null, "extra": {}, "preset": false, "command": "{}", "name": "n", "uuid": "0F8FAD5BD9CB469FA16570867728950E"})");
  ASSERT_TRUE(unknown) << unknown.error().message;
  EXPECT_EQ(unknown->uuid, user_id);
  EXPECT_FALSE(unknown->weight);
}

TEST(LaunchProfiles, UpdateReplacesAUserProfileInPlace) {
  std::vector<LaunchProfile> list = {LaunchProfile{native_id, "Native", "{}", true, std::nullopt}, user("a"), user("b")};
  // A full copy, so that the checks after each refused update cover every field and the order.
  const auto before = list;

  LaunchProfile preset_change = list[0];
  preset_change.command = "wine {}";
  auto refused = update_profile_entry(list, preset_change);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Cannot modify preset launch profile");
  EXPECT_EQ(list, before);

  LaunchProfile stranger = new_launch_profile("x", "{}");
  // Given in capitals, while the message below prints the UUID in lower case.
  stranger.uuid = uuid("0F8FAD5B-D9CB-469F-A165-70867728950E");
  auto missing = update_profile_entry(list, stranger);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Launch profile with UUID 0f8fad5b-d9cb-469f-a165-70867728950e not found");
  EXPECT_EQ(list, before);

  // Renamed so that it would sort first, weighted, and claiming to be a preset: it stays where it
  // was and stays a user profile.
  LaunchProfile edited{list[2].uuid, "0 first", "gamemoderun {}", true, 100};
  ASSERT_TRUE(update_profile_entry(list, edited));
  // Sorting would have moved the entry on account of its weight of 100, so its unchanged place
  // shows that an update does not sort.
  EXPECT_EQ(names(list), (std::vector<std::string>{"Native", "a", "0 first"}));
  EXPECT_EQ(list[2].command, "gamemoderun {}");
  EXPECT_EQ(list[2].weight, 100);
  // If the flag were taken over, the profile would count as a preset and the next update would be
  // refused.
  EXPECT_FALSE(list[2].preset);
  EXPECT_TRUE(update_profile_entry(list, list[2]));  // so it can be updated again
}
