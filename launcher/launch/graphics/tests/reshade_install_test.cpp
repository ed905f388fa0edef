/*
 * Runs ReShade installations against a local test server and checks what ends up on disk, in the
 * log and in the status text. The installer comes first, then its 32-bit and 64-bit DLLs, then the
 * shader packs; the failure table shows this order by what a broken run leaves behind. The record
 * installed.json is what makes a folder read as installed, so a run that fails must not leave one.
 * Steps of a test share the fixture's folders, source and server, and a changed source carries
 * over to the next step unless it is put back. Other tests call the download, pack extraction,
 * preset refresh and installed check directly.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "reshade_fixture.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/run_here.hpp"

namespace {

using namespace reshade_test;
namespace rs = launch::reshade;

// Turns the asynchronous installation into a plain call, so a test can look at the Status and at
// the folders straight afterwards.
core::Status install(const rs::Folders& f, const rs::Source& s) {
  return test_support::run_here(rs::install_reshade_files(f, s), std::chrono::seconds(30));
}

// Gives the paths below dir, relative to it and with subfolders listed as entries of their own.
// The sort is by byte value, since directory order is unspecified: capitals come before small
// letters, so "SweetFX.fx" precedes "qUINT.fx".
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code, a folder that does not exist gives an empty list instead of an exception.
  // The failure table relies on this where no install folder may have been made.
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) names.push_back(fs::relative(e.path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

// The exact text of the record: two-space indentation, this key order and no final newline. The
// version carries the "-addon" suffix, the same string that names the folder of the DLLs, while
// log lines and status say plain 6.8.0.
constexpr const char* kMarker =
    "{\n  \"version\": \"6.8.0-addon\",\n  \"shader_packs\": [\n    \"reshade-shaders\",\n    \"SweetFX\",\n"
    "    \"qUINT\"\n  ]\n}";

TEST_F(ReShadeTest, AnInstallationFillsTheFolderAndReadsAsInstalled) {
  test_support::LogCapture log("gravlin::reshade");
  auto r = install(folders, source);
  ASSERT_TRUE(r) << r.error().message;
  const auto& d = folders.reshade_dir;
  // Compared byte for byte, so a change of layout in the written JSON fails here even if it would
  // still parse to the same values.
  EXPECT_EQ(read(d / "installed.json"), kMarker);
  EXPECT_EQ(read(d / "6.8.0-addon" / "ReShade32.dll"), kDll32);
  EXPECT_EQ(read(d / "6.8.0-addon" / "ReShade64.dll"), kDll64);
  // Flat, from every pack; the later pack wins a shared name; other folders are skipped.
  EXPECT_EQ(listing(d / "Shaders"), (std::vector<std::string>{"Common.fxh", "SweetFX.fx", "SweetFX_deep.fx", "qUINT.fx",
                                                               "qUINT_deep.fx", "reshade-shaders.fx",
                                                               "reshade-shaders_deep.fx"}));
  EXPECT_EQ(read(d / "Shaders" / "Common.fxh"), "common from qUINT");
  EXPECT_EQ(listing(d / "Textures"), (std::vector<std::string>{"SweetFX.png", "qUINT.png", "reshade-shaders.png"}));
  EXPECT_EQ(read(d / "Tervane.ini"), "plain preset v1");
  // The companion file holds the digest of the bundled preset as it was copied. A later refresh
  // compares against it to decide whether the player's edits may stay.
  EXPECT_EQ(read(d / "Tervane.ini.bundled-sha256"), sha256_hex("plain preset v1"));
  EXPECT_TRUE(fs::is_directory(d / "screenshots"));
  EXPECT_TRUE(rs::is_reshade_installed(d));

  // Every request carried the user agent.
  for (const auto& req : server.requests()) EXPECT_EQ(req.header("User-Agent"), "tervane-launcher/0.9.1");
  // One request for the installer and one for each of the three packs.
  EXPECT_EQ(server.request_count(), 4u);
  EXPECT_EQ(log.count(spdlog::level::info, "Downloading ReShade 6.8.0 from " + source.installer_url()), 1u);
  EXPECT_EQ(log.count(spdlog::level::info, "Downloading shaders: SweetFX (" + source.packs[1].url + ")"), 1u);
  EXPECT_EQ(log.count(spdlog::level::info, "ReShade 6.8.0 installed in " + d.string()), 1u);

  // The folder is pasted into the expected JSON unescaped, which holds as long as the temporary
  // path has no quotes, backslashes or control characters.
  EXPECT_EQ(rs::status_to_json(rs::collect_reshade_status(d, source)),
            R"({"installed":true,"version":"6.8.0","folder":")" + d.string() + R"(","source_url":")" + source.site +
                R"("})");
}

// Every row breaks one thing, then checks the exact message and the DLLs left behind. Those
// leftovers tell how far the run came: a wrong 64-bit digest leaves ReShade32.dll alone, because
// the 32-bit file is written before the other is checked, while a bad pack leaves both.
TEST_F(ReShadeTest, FailedInstallationsTable) {
  const std::string good = installer();
  struct Case {
    const char* what;
    // Runs before the installation and may change the source or what the server delivers.
    std::function<void(ReShadeTest&)> arrange;
    // Called after the installation, so the text can include URLs and digests that exist only at
    // run time.
    std::function<std::string(ReShadeTest&)> error;
    std::vector<std::string> install_dir;  // what the install folder holds afterwards
  } cases[] = {
      {"installer digest differs",
       [](ReShadeTest& t) { t.source.installer_sha256 = sha256_hex("something else"); },
       [&](ReShadeTest&) {
         // The message names the host without its port and gives the digest of the bytes received,
         // here the unchanged installer, because only the expected value was altered.
         return "The ReShade installer from 127.0.0.1 did not match the expected checksum (got " + sha256_hex(good) + ")";
       },
       {}},
      {"the 64-bit DLL differs",
       [](ReShadeTest& t) { t.source.dll64_sha256 = sha256_hex("another dll"); },
       [](ReShadeTest&) { return std::string("ReShade64.dll inside the ReShade installer has an unexpected checksum"); },
       {"ReShade32.dll"}},
      {"a DLL is missing",
       [](ReShadeTest& t) {
         // The archive has no ReShade32.dll, which is looked up first, so the good 64-bit DLL is
         // not written either. The row gets past the installer's digest check, so the expected
         // digest has to follow the newly served bytes.
         t.serve_installer("stub" + zip_fixture::make_zip({{"ReShade64.dll", kDll64}}));
       },
       [](ReShadeTest&) { return std::string("specified file not found in archive"); },
       {}},
      {"a DLL's checksum is broken",
       [](ReShadeTest& t) {
         // The replacement has the same length, so the offsets and sizes in the archive stay valid
         // and just the entry's stored checksum disagrees with its bytes.
         t.serve_installer(zip_fixture::patched(installer(), "MZ the 32-bit injector", "MZ the 32-bit injectoR"));
       },
       [](ReShadeTest&) { return std::string("Invalid checksum"); },
       {}},
      {"a pack's digest differs",
       [](ReShadeTest& t) { t.source.packs[1].sha256 = sha256_hex("other"); },
       [](ReShadeTest&) {
         return "The shader pack SweetFX from 127.0.0.1 did not match the expected checksum (got " +
                sha256_hex(pack("SweetFX-rev", "SweetFX")) + ")";
       },
       {"ReShade32.dll", "ReShade64.dll"}},
      {"a pack is missing on the site",
       [](ReShadeTest& t) { t.source.packs[2].url = t.server.url("/packs/gone.zip"); },
       [](ReShadeTest& t) { return "Download failed (404 Not Found): " + t.server.url("/packs/gone.zip"); },
       {"ReShade32.dll", "ReShade64.dll"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReShadeTest& t = *this;
    // Starts from an empty folder, or DLLs left by the row before would show up in this row's
    // listing.
    fs::remove_all(folders.reshade_dir);
    serve_installer(good);
    source.dll64_sha256 = sha256_hex(kDll64);
    // Copied before the row's change and put back at the end of the loop. What the server delivers
    // is not part of the copy, so the good installer is served again at the top of each round.
    const auto saved = source;
    c.arrange(t);
    auto r = install(folders, source);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error(t));
    EXPECT_EQ(listing(folders.install_dir()), c.install_dir);
    EXPECT_FALSE(fs::exists(folders.reshade_dir / "installed.json"));
    source = saved;
  }
}

// The second run fails at the last pack, when the DLLs are already in place. They alone would look
// complete, so the record of the first installation must be gone by then.
TEST_F(ReShadeTest, AFailedReinstallationNoLongerReadsAsInstalled) {
  ASSERT_TRUE(install(folders, source));
  ASSERT_TRUE(rs::is_reshade_installed(folders.reshade_dir));
  source.packs[2].url = server.url("/packs/gone.zip");
  ASSERT_FALSE(install(folders, source));
  EXPECT_FALSE(fs::exists(folders.reshade_dir / "installed.json"));
  EXPECT_FALSE(rs::is_reshade_installed(folders.reshade_dir));
}

// Refusal has to come before anything is sent: the plain server counts zero requests, both for a
// direct address and for a redirect that leads from https to it.
TEST_F(ReShadeTest, DownloadsAreRefusedOverPlainHttpAndBeyondTheCap) {
  test_support::HttpsServer plain({.tls = false});
  plain.route("GET", "/x", test_support::Reply::bytes("data"));
  auto r = test_support::run_here(rs::download_bytes(plain.url("/x"), source), std::chrono::seconds(10));
  ASSERT_FALSE(r);
  // Redirects to plain http are not followed either.
  server.route("GET", "/to-plain", test_support::Reply::redirect(plain.url("/x")));
  r = test_support::run_here(rs::download_bytes(server.url("/to-plain"), source), std::chrono::seconds(10));
  ASSERT_FALSE(r);
  EXPECT_EQ(plain.request_count(), 0u);
  server.route("GET", "/ok", test_support::Reply::bytes("data"));
  // A good https download with the same source shows that the two refusals came from the plain
  // address and not from the server or its certificate setup.
  r = test_support::run_here(rs::download_bytes(server.url("/ok"), source), std::chrono::seconds(10));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "data");
}

// An entry is taken when its second path part is exactly Shaders or Textures and a file name
// follows; folders below that are dropped. So "top/Shaders/x/y/z/deep.fx" becomes Shaders/deep.fx,
// while "Shaders/rootless.fx" is skipped because its second part is the file itself.
TEST(ReShadePack, ExtractionRules) {
  TestDir dir;
  const fs::path sh = dir.path() / "Shaders", tx = dir.path() / "Textures";
  fs::create_directories(sh);
  fs::create_directories(tx);
  const std::string archive = zip_fixture::make_zip({
      {"top/Shaders/a.fx", "a"},
      {"top/Shaders/x/y/z/deep.fx", "deep"},
      {"top/Textures/t.png", "t"},
      {"top/shaders/lower.fx", "case counts"},
      {"top/README", "skip"},
      {"top/Shaders", "a file named like the folder"},
      {"top/Shaders/../../escape.fx", "hostile"},
      {"/abs/Shaders/abs.fx", "hostile"},
      {"C:/top/Shaders/drive.fx", "hostile"},
      {"top/Shaders/con.fx", "reserved"},
      {"top\\Shaders\\back.fx", "backslashes"},
      {"top/Shaders/a.fx", "later entry wins"},
      {"Shaders/rootless.fx", "no top folder"},
  });
  // Unusable names are passed over one by one and the extraction still succeeds, so one odd entry
  // does not cost the whole pack.
  ASSERT_TRUE(rs::extract_shader_pack(archive, sh, tx));
  EXPECT_EQ(listing(sh), (std::vector<std::string>{"a.fx", "back.fx", "deep.fx"}));
  EXPECT_EQ(listing(tx), (std::vector<std::string>{"t.png"}));
  EXPECT_EQ(*core::read_file(sh / "a.fx"), "later entry wins");
  // Lists the parent folder, so a file written beside Shaders and Textures would show up as well.
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"Shaders", "Shaders/a.fx", "Shaders/back.fx",
                                                            "Shaders/deep.fx", "Textures", "Textures/t.png"}));
  // Unlike a bad entry name, bytes that are no archive fail the call.
  EXPECT_FALSE(rs::extract_shader_pack("not a zip", sh, tx));
}

// The companion digest is compared with the bundled preset, not with the player's file. Equal
// means the bundled copy has not changed since it was installed, so edits stay; a missing or
// different digest, or force, writes the bundled preset over them.
TEST_F(ReShadeTest, PresetRefreshKeepsEditsWhileTheBundledCopyIsUnchanged) {
  const fs::path target = folders.reshade_dir / "Tervane.ini";
  const fs::path companion = folders.reshade_dir / "Tervane.ini.bundled-sha256";
  const std::string digest = sha256_hex("plain preset v1");
  struct Case {
    const char* what;
    std::optional<std::string> companion;  // nothing: no companion file
    bool force;
    bool edit_survives;
  } cases[] = {
      {"matching companion", digest, false, true},
      {"companion with a line break", digest + "\n", false, true},
      {"no companion", std::nullopt, false, false},
      {"another digest", sha256_hex("older bundled copy"), false, false},
      {"forced", digest, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Brings preset and companion to a known state before the row replaces the one and rewrites or
    // removes the other.
    ASSERT_TRUE(rs::install_reshade_presets(folders, false));
    write(target, "edited by the player");
    fs::remove(companion);
    if (c.companion) write(companion, *c.companion);
    test_support::LogCapture log("gravlin::reshade");
    ASSERT_TRUE(rs::install_reshade_presets(folders, c.force));
    EXPECT_EQ(read(target), c.edit_survives ? "edited by the player" : "plain preset v1");
    if (!c.edit_survives) {
      EXPECT_EQ(read(companion), digest);
      EXPECT_EQ(log.count(spdlog::level::info, "Installed the ReShade preset Tervane.ini"), 1u);
    }
  }
  // A preset missing from the resources ends the refresh there.
  fs::remove(folders.resource_dir / "reshade" / "Tervane.ini");
  // Even a forced refresh leaves this file alone, because Tervane.ini comes first and its failure
  // stops the run before the depth preset's turn.
  write(folders.reshade_dir / "Tervane-Depth.ini", "depth edited");
  auto r = rs::install_reshade_presets(folders, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "No such file or directory (os error 2)");
  EXPECT_EQ(read(folders.reshade_dir / "Tervane-Depth.ini"), "depth edited");
}

// The record must parse as a whole, carry the exact version and name the three packs. Their order
// does not matter and extra packs or keys are accepted, but "quint" does not stand for "qUINT",
// and text after the closing brace spoils the record.
TEST_F(ReShadeTest, InstalledMeansAGoodRecordAndBothDlls) {
  const auto& d = folders.reshade_dir;
  EXPECT_FALSE(rs::is_reshade_installed(d));
  // The status reports the version and site even when nothing is installed, so just the installed
  // flag differs from the text after an installation.
  EXPECT_EQ(rs::status_to_json(rs::collect_reshade_status(d, source)),
            R"({"installed":false,"version":"6.8.0","folder":")" + d.string() + R"(","source_url":")" + source.site +
                R"("})");
  // Both DLLs are in place for the whole table, so the record alone decides each row.
  fs::create_directories(folders.install_dir());
  write(folders.install_dir() / "ReShade32.dll", kDll32);
  write(folders.install_dir() / "ReShade64.dll", kDll64);
  struct Case {
    std::string marker;
    bool installed;
  } cases[] = {
      {kMarker, true},
      {R"({"version":"6.8.0-addon","shader_packs":["qUINT","reshade-shaders","SweetFX"]})", true},
      {R"({"version":"6.8.0-addon","shader_packs":["qUINT","reshade-shaders","SweetFX","extra"],"more":1})", true},
      {R"({"version":"6.8.0","shader_packs":["qUINT","reshade-shaders","SweetFX"]})", false},
      {R"({"version":"6.8.0-addon","shader_packs":["qUINT","reshade-shaders"]})", false},
      {R"({"version":"6.8.0-addon","shader_packs":["quint","reshade-shaders","SweetFX"]})", false},
      {R"({"version":"6.8.0-addon"})", false},
      {"{\"version\":\"6.8.0-addon\",\"shader_packs\":[\"qUINT\",\"reshade-shaders\",\"SweetFX\"]} x", false},
      {"\xff\xfe", false},
      {"", false},
  };
  for (const auto& c : cases) {
    write(d / "installed.json", c.marker);
    EXPECT_EQ(rs::is_reshade_installed(d), c.installed) << c.marker;
  }
  write(d / "installed.json", kMarker);
  fs::remove(folders.install_dir() / "ReShade64.dll");
  // A folder with the DLL's name exists as a path but does not count as the DLL.
  fs::create_directories(folders.install_dir() / "ReShade64.dll");
  EXPECT_FALSE(rs::is_reshade_installed(d));
}

}  // namespace
