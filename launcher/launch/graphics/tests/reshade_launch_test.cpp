/*
 * Checks the step that runs before a game launch: it either puts the injector d3d9.dll and its
 * settings into the runner folder, takes the launcher's own copy out, or leaves a foreign one
 * alone. The step returns a notice for the player, or nothing when there is nothing to tell.
 * Ownership is decided by the file's digest in the shared source, not by its name. When the look
 * is wanted and DirectX 9 is in use, the step first installs ReShade if needed, behind the install
 * mutex, then checks the DLL, copies it and writes the settings.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <thread>

#include "reshade_fixture.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/run_here.hpp"

namespace {

using namespace reshade_test;
namespace rs = launch::reshade;

// What stands at d3d9.dll in the runner folder before the step. The two own states hold DLLs the
// launcher knows by digest; foreign and folder are things it must neither replace nor delete.
enum class Runner { none, own32, own64, foreign, folder };
// The last two differ in whether ReShade is already installed; in dx9_download_fails the folder is
// empty and the installer answers 404.
enum class Setting { off, vulkan, dx9_installed, dx9_download_fails };

// Labels for the failure trace. The switch has no default, so a compiler can warn when a new state
// is added without a name.
const char* name_of(Runner r) {
  switch (r) {
    case Runner::none: return "no DLL";
    case Runner::own32: return "own 32-bit";
    case Runner::own64: return "own 64-bit";
    case Runner::foreign: return "foreign";
    case Runner::folder: return "a folder named d3d9.dll";
  }
  return "";
}

const char* name_of(Setting s) {
  switch (s) {
    case Setting::off: return "off";
    case Setting::vulkan: return "vulkan";
    case Setting::dx9_installed: return "dx9 installed";
    case Setting::dx9_download_fails: return "dx9, download fails";
  }
  return "";
}

// Adds a runner folder to the installation fixture, along with ways to fill it and to run the
// launch step on it.
class ReShadeLaunch : public ReShadeTest {
 protected:
  // The base class is built first, so its dir can be used in this initializer.
  fs::path runner = dir.path() / "runner";

  void SetUp() override { fs::create_directories(runner); }

  // Writes just what the installed check asks for, the record and both DLLs, so a launch step
  // needs no download. Shaders and presets are left out, which means a preset found later was put
  // there by the step.
  void install_by_hand() {
    fs::create_directories(folders.install_dir());
    write(folders.install_dir() / "ReShade32.dll", kDll32);
    write(folders.install_dir() / "ReShade64.dll", kDll64);
    write(folders.reshade_dir / "installed.json",
          R"({"version":"6.8.0-addon","shader_packs":["reshade-shaders","SweetFX","qUINT"]})");
  }

  // Empties the runner folder and builds one state. ReShade.ini and ReShade.log are written in
  // every state, even without a DLL, so tests can tell a clean-up of the launcher's files from
  // files left untouched.
  void arrange(Runner r) {
    fs::remove_all(runner);
    fs::create_directories(runner);
    switch (r) {
      case Runner::none: break;
      case Runner::own32: write(runner / "d3d9.dll", kDll32); break;
      case Runner::own64: write(runner / "d3d9.dll", kDll64); break;
      case Runner::foreign: write(runner / "d3d9.dll", "somebody else's d3d9"); break;
      case Runner::folder: fs::create_directories(runner / "d3d9.dll"); break;
    }
    write(runner / "ReShade.ini", "[GENERAL]\nMine=1\n");
    write(runner / "ReShade.log", "old log");
  }

  // An empty result means no notice: the look is ready, or it is switched off.
  std::optional<std::string> step(rs::LaunchInputs in) {
    return test_support::run_here(rs::prepare_reshade_for_launch(runner, in, folders, source), std::chrono::seconds(30));
  }
};

// Goes through 4 settings, 5 folder states and 2 languages, 40 combinations in all. Each ends in
// one of three ways: the injector is set up, the launcher's own files are removed, or the folder
// stays as it was.
TEST_F(ReShadeLaunch, RunnerFolderStatesCrossedWithTheSettings) {
  const std::string runner_text = runner.string();
  const std::string failed_url = server.url("/downloads/ReShade_Setup_6.8.0_Addon.exe");
  for (Setting s : {Setting::off, Setting::vulkan, Setting::dx9_installed, Setting::dx9_download_fails}) {
    for (Runner r : {Runner::none, Runner::own32, Runner::own64, Runner::foreign, Runner::folder}) {
      for (bool hebrew : {false, true}) {
        SCOPED_TRACE(testing::Message() << name_of(s) << " x " << name_of(r) << (hebrew ? " (he)" : " (en)"));
        // Without this, an installation from an earlier round would make the download-fails rounds
        // read as installed, and no download would be tried.
        fs::remove_all(folders.reshade_dir);
        if (s == Setting::dx9_installed) install_by_hand();
        serve_installer(s == Setting::dx9_download_fails ? std::nullopt : std::optional(installer()));
        arrange(r);
        const bool own = r == Runner::own32 || r == Runner::own64;
        const auto notice = step({.enabled = s != Setting::off, .depth = true, .dx9 = s != Setting::vulkan,
                                  .x64 = true, .hebrew = hebrew});

        std::optional<std::string> want;
        if (s == Setting::vulkan)
          want = hebrew ? "המראה של Tervane (ReShade) עובד רק עם DirectX 9, ולכן הוא כבוי בהפעלה הזו."
                        : "The Tervane look (ReShade) works with DirectX 9 only, so it is off for this launch.";
        // This notice is expected for foreign DLLs too: the installation is tried before the
        // runner folder is looked at, so its failure is what gets reported.
        if (s == Setting::dx9_download_fails)
          want = hebrew ? "ההורדה של ReShade נכשלה, ולכן המשחק עולה בלי המראה של Tervane (Download failed (404 Not Found): " +
                              failed_url + ")"
                        : "Could not download ReShade, so the game starts without the Tervane look (Download failed "
                          "(404 Not Found): " +
                              failed_url + ")";
        // Only a set-up that would have to overwrite something reports it; with the look off or
        // under Vulkan, a foreign DLL brings no notice of its own.
        if (s == Setting::dx9_installed && (r == Runner::foreign || r == Runner::folder))
          want = hebrew ? "כבר יש קובץ d3d9.dll אחר ב-" + runner_text + ", ולכן המראה של Tervane מדולג כדי לא להחליף אותו."
                        : "Another d3d9.dll is already in " + runner_text +
                              "; the Tervane look is skipped so it isn't replaced.";
        EXPECT_EQ(notice, want);

        const bool set_up = s == Setting::dx9_installed && !(r == Runner::foreign || r == Runner::folder);
        if (set_up) {
          // The launch is 64-bit, so an own 32-bit DLL has been replaced by now as well.
          EXPECT_EQ(read(runner / "d3d9.dll"), kDll64);
          const std::string ini = read(runner / "ReShade.ini");
          // The player's line in the existing ReShade.ini stays, and the launcher's keys are added
          // after it in the same section.
          EXPECT_TRUE(ini.starts_with("[GENERAL]\nMine=1\nEffectSearchPaths=")) << ini;
          EXPECT_NE(ini.find("PresetPath=" + (folders.reshade_dir / "Tervane-Depth.ini").string() + "\n"), std::string::npos);
          // The installation by hand wrote no presets, so the step itself must have copied this
          // one.
          EXPECT_EQ(read(folders.reshade_dir / "Tervane-Depth.ini"), "depth preset v1");
        } else if (own) {
          // The launcher's injector and its files are taken out.
          EXPECT_FALSE(fs::exists(runner / "d3d9.dll"));
          EXPECT_FALSE(fs::exists(runner / "ReShade.ini"));
          EXPECT_FALSE(fs::exists(runner / "ReShade.log"));
        } else {
          // Nothing of ours there: nothing is touched.
          EXPECT_EQ(read(runner / "ReShade.ini"), "[GENERAL]\nMine=1\n");
          EXPECT_EQ(read(runner / "ReShade.log"), "old log");
          if (r == Runner::foreign) {
            EXPECT_EQ(read(runner / "d3d9.dll"), "somebody else's d3d9");
          }
          if (r == Runner::folder) {
            EXPECT_TRUE(fs::is_directory(runner / "d3d9.dll"));
          }
        }
      }
    }
  }
}

// Tells a kept file from a replaced one with equal bytes: a new file moved over the old one has
// another inode number, because both exist until the move.
ino_t inode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_ino;
}

TEST_F(ReShadeLaunch, TheSameDllStaysTheOtherArchitectureReplacesIt) {
  install_by_hand();
  test_support::LogCapture log("gravlin::reshade");
  ASSERT_EQ(step({.enabled = true, .depth = false, .dx9 = true, .x64 = true}), std::nullopt);
  EXPECT_EQ(log.count(spdlog::level::debug, "ReShade 6.8.0-addon ready for this launch (ReShade64.dll, depth effects false)"),
            1u);
  const auto first = inode(runner / "d3d9.dll");
  // A stale preset path checks that settings are brought up to date even when the DLL needs no
  // copying.
  write(runner / "ReShade.ini", "[GENERAL]\nPresetPath=x\n");
  ASSERT_EQ(step({.enabled = true, .depth = false, .dx9 = true, .x64 = true}), std::nullopt);
  EXPECT_EQ(inode(runner / "d3d9.dll"), first) << "copied again";
  EXPECT_NE(read(runner / "ReShade.ini").find("PresetPath=" + (folders.reshade_dir / "Tervane.ini").string()),
            std::string::npos);
  // The digest of the 64-bit DLL is known but wrong for a 32-bit game, so being the launcher's own
  // file is not enough to stay.
  ASSERT_EQ(step({.enabled = true, .depth = false, .dx9 = true, .x64 = false}), std::nullopt);
  EXPECT_EQ(read(runner / "d3d9.dll"), kDll32);
}

TEST_F(ReShadeLaunch, AFailedSettingsWriteTakesTheInjectorOutAgain) {
  install_by_hand();
  // No ReShade.ini and no template: notice 5, and the injector is taken out again.
  fs::remove(folders.resource_dir / "reshade" / "ReShade.ini");
  // The runner folder was never filled by arrange, so there is no ReShade.ini to update and the
  // missing template is needed.
  auto n = step({.enabled = true, .dx9 = true, .x64 = true});
  EXPECT_EQ(n, "Could not write ReShade's settings (No such file or directory (os error 2)); the game starts without the "
               "Tervane look.");
  EXPECT_FALSE(fs::exists(runner / "d3d9.dll"));
}

TEST_F(ReShadeLaunch, AnInstallationRunsWhenNeededAndTheLookIsReady) {
  // Nothing is installed yet, so this call goes through download, installation and set-up in one
  // go.
  ASSERT_EQ(step({.enabled = true, .depth = true, .dx9 = true, .x64 = false}), std::nullopt);
  EXPECT_TRUE(rs::is_reshade_installed(folders.reshade_dir));
  EXPECT_EQ(read(runner / "d3d9.dll"), kDll32);
  ASSERT_TRUE(rs::find_launcher_d3d9(runner, source));
  EXPECT_EQ(*rs::find_launcher_d3d9(runner, source), runner / "d3d9.dll");
  // An older d3d9.dll of the launcher's, known by one of the two further digests, is ours too.
  write(runner / "d3d9.dll", "an older build of ours");
  // The name d3d9.dll alone does not make the file the launcher's; it is recognised once its
  // digest is in the source.
  EXPECT_FALSE(rs::find_launcher_d3d9(runner, source));
  source.other_d3d9_sha256[1] = sha256_hex("an older build of ours");
  EXPECT_TRUE(rs::find_launcher_d3d9(runner, source));
  rs::remove_reshade(runner, source);
  EXPECT_FALSE(fs::exists(runner / "d3d9.dll"));
}

// The DLL in the install folder is put beside the runner only when it is the installed one by its
// digest; otherwise notice 4, and nothing in the runner folder changes.
TEST_F(ReShadeLaunch, ASourceDllThatIsNotTheInstalledOneIsNeverPutInPlace) {
  struct Row {
    const char* name;
    bool x64;
    std::string content;  // the source's bytes
    std::string detail;                  // what notice 4 names
  };
  const fs::path dll64 = folders.install_dir() / "ReShade64.dll", dll32 = folders.install_dir() / "ReShade32.dll";
  // The third row holds a genuine DLL under the wrong name: 32-bit bytes as ReShade64.dll. The
  // digest expected for that architecture rejects it, though it would pass as an own file in the
  // runner folder.
  const Row rows[] = {
      {"a replaced 64-bit DLL", true, "MZ something else", dll64.string() + " has an unexpected checksum"},
      {"a replaced 32-bit DLL", false, "MZ something else", dll32.string() + " has an unexpected checksum"},
      {"the other architecture's DLL", true, kDll32, dll64.string() + " has an unexpected checksum"},
      {"an empty file", false, "", dll32.string() + " has an unexpected checksum"},
  };
  for (const auto& row : rows) {
    for (Runner r : {Runner::none, Runner::own32, Runner::own64}) {
      SCOPED_TRACE(testing::Message() << row.name << " x " << name_of(r));
      fs::remove_all(folders.reshade_dir);
      install_by_hand();
      const fs::path from = row.x64 ? dll64 : dll32;
      // Changed after the record is written. The installed check still passes, since it does not
      // compare contents, so no new download repairs the file and the digest check at launch has
      // to catch it.
      write(from, row.content);
      arrange(r);
      // Keeps the content, or its absence, so one comparison covers the rounds with and without a
      // DLL. An own DLL stays even when it is for the other architecture.
      const std::optional<std::string> before =
          fs::exists(runner / "d3d9.dll") ? std::optional(read(runner / "d3d9.dll")) : std::nullopt;
      EXPECT_EQ(step({.enabled = true, .dx9 = true, .x64 = row.x64}),
                "Could not set up ReShade (" + row.detail + "); the game starts without the Tervane look.");
      const std::optional<std::string> after =
          fs::exists(runner / "d3d9.dll") ? std::optional(read(runner / "d3d9.dll")) : std::nullopt;
      EXPECT_EQ(after, before);
      EXPECT_EQ(read(runner / "ReShade.ini"), "[GENERAL]\nMine=1\n");
    }
  }
}

// Taking the injector out waits for no installation; setting it up does.
TEST_F(ReShadeLaunch, OnlyTheSetUpWaitsBehindAnInstallation) {
  install_by_hand();
  // The test holds the lock itself, as a running installation would, until the release further
  // down.
  auto installing = rs::install_mutex().lock_blocking();
  struct Row {
    const char* name;
    rs::LaunchInputs in;
    std::optional<std::string> notice;
  } rows[] = {
      {"off", {.enabled = false}, std::nullopt},
      {"vulkan", {.enabled = true, .dx9 = false},
       "The Tervane look (ReShade) works with DirectX 9 only, so it is off for this launch."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // An own DLL is in place, so its disappearance shows that the removal went through while the
    // lock was held.
    arrange(Runner::own64);
    // Runs while this test holds the lock; a step that waited for it here could not finish,
    // because the release comes later in the same function.
    EXPECT_EQ(test_support::run_here(rs::prepare_reshade_for_launch(runner, row.in, folders, source),
                                     std::chrono::seconds(10)),
              row.notice);
    EXPECT_FALSE(fs::exists(runner / "d3d9.dll"));
  }

  arrange(Runner::none);
  // On a runtime that outlives the release below, which hands the lock to the waiting step.
  core::Runtime runtime(1);
  const rs::LaunchInputs dx9{.enabled = true, .dx9 = true, .x64 = true};
  // Started on the runtime's own thread, since this thread has to go on to watch the queue and
  // release the lock.
  auto set_up = boost::asio::co_spawn(runtime.executor(), rs::prepare_reshade_for_launch(runner, dx9, folders, source),
                                      boost::asio::use_future);
  // Waits until the step is really queued at the mutex. Without this, the check that no DLL has
  // appeared could pass just because the step had not started. The deadline turns a step that
  // never queues into a failed expectation instead of an endless loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (rs::install_mutex().waiting() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(rs::install_mutex().waiting(), 1u) << "the set-up waits for the installation";
  EXPECT_FALSE(fs::exists(runner / "d3d9.dll"));
  installing.release();
  // Waiting with a limit comes before get, which would block for good if the lock were never
  // handed over.
  ASSERT_EQ(set_up.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(set_up.get(), std::nullopt);
  EXPECT_EQ(read(runner / "d3d9.dll"), kDll64);
}

}  // namespace
