/*
 * Makes random game builds for tests and the manifests that describe them. generate() fills the
 * bundles, their unpacked files and optionally a main file; file() finds content by name, and
 * make_manifest() records size and SHA-256 of the same content, so a download can be checked
 * against it.
 */
#include "test_support/generated_build.hpp"

#include <openssl/evp.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace test_support {

// Writes the high half of a byte first, so 0xa7 gives "a7" and a digest 64 characters.
std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xf];
  }
  return out;
}

std::string random_bytes(std::size_t n) {
  thread_local std::mt19937_64 rng(std::random_device{}());
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng() & 0xff);
  return out;
}

// A file that can't be opened reads as an empty string.
std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_bytes(const std::filesystem::path& p, std::string_view data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

BuildFiles BuildFiles::generate(std::size_t bundles, std::size_t max_size, bool with_main) {
  thread_local std::mt19937_64 rng(std::random_device{}());
  // Sizes run from 1 to max_size, which must not be 0: with 100, a draw of 250 gives 51.
  auto size = [&] { return 1 + static_cast<std::size_t>(rng() % max_size); };
  BuildFiles f;
  if (with_main) f.main = random_bytes(size());
  for (std::size_t i = 0; i < bundles; ++i) {
    std::string name = "Level" + std::to_string(i) + ".unity3d";
    f.bundles[name] = random_bytes(size());
    // Random on its own, so unpacking the bundle would not yield this content.
    f.unpacked[name]["CAB-" + std::to_string(i)] = random_bytes(size());
    f.unpacked[name]["CAB-" + std::to_string(i) + ".resS"] = random_bytes(size());
  }
  return f;
}

// Unpacked files are not found here. The pointer lasts as long as the entry it points into.
const std::string* BuildFiles::file(std::string_view name) const {
  if (name == "main.unity3d" && main) return &*main;
  if (auto it = bundles.find(std::string(name)); it != bundles.end()) return &it->second;
  return nullptr;
}

qxbuildtool::Version make_manifest(const BuildFiles& files, std::string asset_url, std::string name) {
  auto v = qxbuildtool::new_version(std::move(asset_url), std::move(name));
  auto info = [](const std::string& content) { return qxbuildtool::FileInfo{sha256_hex(content), content.size()}; };
  if (files.main) v.main_file_info = info(*files.main);
  for (const auto& [bundle, content] : files.bundles) {
    auto& b = v.bundles[bundle];
    b.compressed_info = info(content);
    // A bundle without unpacked files still gets its compressed entry.
    if (auto it = files.unpacked.find(bundle); it != files.unpacked.end()) {
      for (const auto& [file, data] : it->second) b.uncompressed_info[file] = info(data);
    }
  }
  return v;
}

}  // namespace test_support
