/*
 * Arranges what a ReShade installation test needs: resource files on disk, a local HTTPS server
 * with an installer and three shader packs, and a Source whose addresses and digests match what is
 * served. The constructor sets all of it up. A test can then call serve_installer to change the
 * installer or take it away, and the route picks that up on the next request.
 */
#pragma once
// A ReShade source served by the HTTPS test server: an "installer" of stub bytes followed by a ZIP
// holding the two DLLs, and three shader-pack archives with one top folder each. The digests are
// the fixtures' own.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/digest.hpp"
#include "core/file_write.hpp"
#include "launch/reshade.hpp"
#include "test_support/https_server.hpp"
#include "test_support/test_dir.hpp"
#include "test_support/test_pki.hpp"
#include "zip_fixture.hpp"

namespace reshade_test {

namespace fs = std::filesystem;
using core::sha256_hex;

inline const std::string kDll32 = "MZ the 32-bit injector";
inline const std::string kDll64 = "MZ the 64-bit injector, a little longer";

inline std::string installer(const std::string& dll32 = kDll32, const std::string& dll64 = kDll64) {
  // The explicit length 26 keeps the NUL after \x90; without it the string would end after three
  // characters. In all, 2026 bytes stand before the archive.
  return std::string("MZ\x90\x00 self-extracting stub ", 26) + std::string(2000, '\x01') +
         zip_fixture::make_zip({{"ReShade32.dll", dll32, true}, {"ReShade64.dll", dll64}, {"setup.ini", "x"}});
}

// Common.fxh has the same path below the top folder in each pack but names its tag, so the text
// shows which pack a copy came from.
inline std::string pack(const std::string& top, const std::string& tag) {
  return zip_fixture::make_zip({
      {top + "/", ""},
      {top + "/README.md", "read me"},
      {top + "/Shaders/" + tag + ".fx", tag + " effect"},
      {top + "/Shaders/Common.fxh", "common from " + tag},
      {top + "/Shaders/Deep/Sub/" + tag + "_deep.fx", "deep " + tag},
      {top + "/Textures/" + tag + ".png", "texture " + tag},
      {top + "/Images/shot.png", "not a texture"},
      {top + "/docs/Shaders/skip.fx", "third-level Shaders"},
  });
}

// Members are public: table rows arrange the fixture through a reference to it.
class ReShadeTest : public ::testing::Test {
 public:
  ReShadeTest() {
    fs::create_directories(folders.resource_dir / "reshade");
    write(folders.resource_dir / "reshade" / "Tervane.ini", "plain preset v1");
    write(folders.resource_dir / "reshade" / "Tervane-Depth.ini", "depth preset v1");
    write(folders.resource_dir / "reshade" / "ReShade.ini", "[GENERAL]\nPerformanceMode=1\n");
    server.route("GET", "/downloads/ReShade_Setup_6.8.0_Addon.exe", [this](const test_support::RecordedRequest&) {
      // Runs when a request arrives and reads the body under the lock, because a test may replace
      // it in the meantime.
      std::lock_guard lock(installer_m);
      return installer_body ? test_support::Reply::bytes(*installer_body) : test_support::Reply::status_only(404);
    });
    serve_installer(installer());
    const char* names[] = {"reshade-shaders", "SweetFX", "qUINT"};
    for (int i = 0; i < 3; ++i) {
      // The top folder, such as "SweetFX-rev", differs on purpose from the pack's name.
      const std::string body = pack(std::string(names[i]) + "-rev", names[i]);
      const std::string path = "/packs/" + std::string(names[i]) + ".zip";
      server.route("GET", path, test_support::Reply::bytes(body));
      source.packs.push_back({names[i], server.url(path), sha256_hex(body)});
    }
    source.site = server.url();
    source.dll32_sha256 = sha256_hex(kDll32);
    source.dll64_sha256 = sha256_hex(kDll64);
    source.test_ca_pem = test_support::test_pki().ca_cert_pem;
  }

  // What the site answers for the installer; std::nullopt: a 404.
  void serve_installer(std::optional<std::string> bytes) {
    std::lock_guard lock(installer_m);
    // The digest follows the bytes, so a test that wants a mismatch must change it after this
    // call. A 404 leaves the previous digest in place.
    if (bytes) source.installer_sha256 = sha256_hex(*bytes);
    installer_body = std::move(bytes);
  }

  // A failed ASSERT returns only from this helper; the caller runs on, with the test marked as
  // failed.
  static void write(const fs::path& p, const std::string& text) { ASSERT_TRUE(core::write_file_atomic(p, text)); }
  static std::string read(const fs::path& p) { return core::read_file(p).value_or("<missing>"); }

  TestDir dir;
  std::mutex installer_m;
  std::optional<std::string> installer_body;
  // Declared after the mutex and the body, so it is destroyed before them and its handler does not
  // outlive what it uses.
  test_support::HttpsServer server;
  // Built from dir, which therefore has to be declared earlier.
  launch::reshade::Folders folders{dir.path() / "data" / "reshade", dir.path() / "res"};
  launch::reshade::Source source;
};

}  // namespace reshade_test
