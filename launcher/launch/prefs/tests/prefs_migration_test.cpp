/*
 * Runs the migration against real files in a temporary folder and checks the resulting bytes and
 * the log messages. The fixture lays out the old and new locations side by side, and each test
 * decides which files exist before it migrates. Covered are the normal move, the byte-for-byte
 * fallback, a repeated call, and the cases that leave no new file.
 */
#include "launch/prefs_migration.hpp"

#include <gtest/gtest.h>

#include "core/file_write.hpp"
#include "launch/player_prefs.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/test_dir.hpp"

namespace {

namespace fs = std::filesystem;
using launch::PlayerPrefs;
using launch::PrefValue;

// The record must fit its own max_file_size, or there is no value to take.
std::string encoded(const PlayerPrefs& p) { return launch::encode_player_prefs(p).value(); }

PlayerPrefs old_prefs() {
  PlayerPrefs p;
  // The bytes within each word differ, so a swap on the way through would show.
  p.header_word_1 = 0x0102;
  p.header_word_2 = 0x0304;
  p.max_file_size = 1 << 20;
  p.entries = {{"UnityGraphicsQuality", PrefValue::integer(3)},
               {"volume", PrefValue::floating(launch::PrefFloat::of(0.5f))},
               {"name", PrefValue::string("Ann")}};
  return p;
}

class MigratePlayerPrefs : public ::testing::Test {
 protected:
  TestDir dir;
  state::AppStatics paths;
  // Uses dir, so it must be declared after it: members are initialised in declaration order.
  fs::path old_file = dir.path() / "roaming/Unity/WebPlayerPrefs" / LAUNCH_TEST_WEB_PLAYER_HOST_FOLDER / "prefmain_2ehtml.upp";
  test_support::LogCapture log{"gravlin"};

  void SetUp() override {
    paths.app_data_dir = dir.path() / "roaming/TervaneLauncher";
    paths.player_prefs_path = paths.app_data_dir / "player_prefs.upp";
    // Only the folder is made; both preferences files are missing until a test puts them there.
    fs::create_directories(paths.app_data_dir);
  }
  void put(const fs::path& p, std::string_view bytes) { ASSERT_TRUE(core::write_file_atomic(p, bytes)); }
  // A file that can't be read gives nullopt, which keeps it distinct from an empty one.
  std::optional<std::string> contents(const fs::path& p) {
    auto t = core::read_file(p);
    return t ? std::optional(*t) : std::nullopt;
  }
  std::string migrating() const { return "Migrating old player prefs from " + old_file.string(); }
};

TEST_F(MigratePlayerPrefs, OldFileIsFoundBesideTheLaunchersFolder) {
  EXPECT_EQ(launch::old_player_prefs_path(paths), old_file);
}

TEST_F(MigratePlayerPrefs, RunnerIsPointedAtTheLaunchersFile) {
  launch::ProcessCommand runner;
  // The lowercase name must be replaced, not joined by a second entry, so names are expected to
  // match regardless of case.
  runner.env.set("unity_qx_prefs_file", "stale");
  launch::set_player_prefs_variable(runner, paths);
  ASSERT_EQ(runner.env.list().size(), 1u);
  EXPECT_EQ(runner.env.list()[0].value, paths.player_prefs_path.string());
}

TEST_F(MigratePlayerPrefs, DropsGraphicsQualityAndKeepsTheHeader) {
  put(old_file, encoded(old_prefs()));
  launch::migrate_player_prefs(paths);
  PlayerPrefs expected = old_prefs();
  expected.entries.erase("UnityGraphicsQuality");
  auto migrated = launch::read_player_prefs(paths.player_prefs_path);
  ASSERT_TRUE(migrated) << migrated.error().message;
  EXPECT_EQ(*migrated, expected);
  EXPECT_EQ(contents(old_file), encoded(old_prefs()));  // the old file is never changed
  EXPECT_EQ(log.count(spdlog::level::info, migrating()), 1u);
  EXPECT_EQ(log.count(spdlog::level::debug, "Removing UnityGraphicsQuality pref: Int(3)"), 1u);

  // Once the launcher's file is there, nothing is read or written again.
  put(old_file, "changed");
  put(paths.player_prefs_path, "mine");
  launch::migrate_player_prefs(paths);
  EXPECT_EQ(contents(paths.player_prefs_path), "mine");
  EXPECT_EQ(log.count(spdlog::level::info, migrating()), 1u);
}

TEST_F(MigratePlayerPrefs, FilesThatCantBeReadWholeAreCopiedByteForByte) {
  const std::string whole = encoded(old_prefs());
  // Entries in map order: UnityGraphicsQuality, name, volume; "name" starts after the first entry.
  const std::size_t second_key = 16 + 1 + 20 + 5;
  // The length byte of "name", which confirms the offset before the cases rely on it.
  ASSERT_EQ(whole[second_key], 4);
  // The first case leaves two of the last float's four bytes. The second ends after "na", so the
  // parse succeeds but stops at 42 of 45 bytes. The third puts a readable Int where a key belongs,
  // which would hide the entries after it.
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"cut inside a value", whole.substr(0, whole.size() - 2), "Unexpected end of file"},
      {"cut inside a key", whole.substr(0, second_key + 3), "Unexpected end of file"},
      {"a key of another kind before more entries",
       whole.substr(0, second_key) + std::string("\xfe\x01\x00\x00\x00", 5) + whole.substr(second_key),
       "Invalid Unity PlayerPrefs file"},
      {"not a prefs file", "just some text that is not a prefs file", "Invalid Unity PlayerPrefs file"},
      {"too short", "Unity", "Unexpected end of file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A target left by the previous case would make the migration return at once.
    fs::remove(paths.player_prefs_path);
    put(old_file, c.bytes);
    // A new capture for each case, so the count below covers that case's warning alone.
    test_support::LogCapture warnings("gravlin");
    launch::migrate_player_prefs(paths);
    EXPECT_EQ(contents(paths.player_prefs_path), c.bytes);
    EXPECT_EQ(warnings.count(spdlog::level::warn,
                             std::string("Failed to load old player prefs: ") + c.reason + ". Doing blind copy."),
              1u);
  }
}

TEST_F(MigratePlayerPrefs, NothingToMigrateAndWriteFailures) {
  launch::migrate_player_prefs(paths);
  EXPECT_FALSE(fs::exists(paths.player_prefs_path));
  EXPECT_TRUE(log.records().empty());

  // An old file over its own size limit can't be written back.
  PlayerPrefs big = old_prefs();
  std::string bytes = encoded(big);
  // Offset 12 is where the header keeps the limit. Parsing ignores it, so the failure comes only
  // when the record is written back.
  bytes[12] = 20;  // max size 20, little-endian
  bytes[13] = bytes[14] = bytes[15] = 0;
  put(old_file, bytes);
  launch::migrate_player_prefs(paths);
  EXPECT_FALSE(fs::exists(paths.player_prefs_path));
  // Without the quality entry, 16 bytes of header, 9 for "name" and 12 for "volume" make 37.
  EXPECT_EQ(log.count(spdlog::level::warn, "Failed to save migrated player prefs: PlayerPrefs size 37 exceeded max size of 20"),
            1u);
}

}  // namespace
