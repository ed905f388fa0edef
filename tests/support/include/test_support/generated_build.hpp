#pragma once
// A generated game build: random file contents and the build manifest computed from them, as the
// build tests and the development server serve them.
//
//   auto files = test_support::BuildFiles::generate(3);
//   auto manifest = test_support::make_manifest(files, server.url("/build/"));
//   qxbuildtool::version_to_pretty_json(manifest)   // what /versions/{uuid} answers
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "qxbuildtool/manifest.hpp"

namespace test_support {

std::string sha256_hex(std::string_view data);
std::string random_bytes(std::size_t n);
std::string read_bytes(const std::filesystem::path& p);
// Creates the parent folders; throws when the file can't be written.
void write_bytes(const std::filesystem::path& p, std::string_view data);

struct BuildFiles {
  std::optional<std::string> main;                                     // main.unity3d
  std::map<std::string, std::string> bundles;                          // compressed files by bundle name
  std::map<std::string, std::map<std::string, std::string>> unpacked;  // bundle -> file -> content

  // `bundles` bundles of random sizes up to max_size (at least 1 byte), each unpacking into two files.
  static BuildFiles generate(std::size_t bundles, std::size_t max_size = 4096, bool with_main = true);

  // The content served for a file name ("main.unity3d" or a bundle name); nullptr when none.
  const std::string* file(std::string_view name) const;
};

// The manifest of the files, with its asset address and a fresh build UUID.
qxbuildtool::Version make_manifest(const BuildFiles& files, std::string asset_url, std::string name = "Generated build");

}  // namespace test_support
