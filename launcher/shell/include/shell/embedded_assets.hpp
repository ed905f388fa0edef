#pragma once
// The front-end's built files, compressed into the program at build time, and the rules by which
// a page request's path finds one of them.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"

namespace shell {

struct EmbeddedFile {
  std::string_view key;                   // address path, "/index.html"
  std::span<const unsigned char> brotli;  // the file as one Brotli stream
  std::size_t size = 0;                   // uncompressed size
};

namespace generated {
// Written by the build's generator from the front-end's output folder.
std::span<const EmbeddedFile> embedded_files();
std::span<const std::string_view> embedded_script_digests();
}  // namespace generated

class EmbeddedAssets {
 public:
  EmbeddedAssets(std::span<const EmbeddedFile> files, std::span<const std::string_view> script_digests);
  // The set built into this program.
  static EmbeddedAssets built_in();

  const EmbeddedFile* find(std::string_view key) const;
  std::size_t size() const { return files_.size(); }
  const std::vector<std::string_view>& script_digests() const { return digests_; }
  std::vector<std::string_view> keys() const;

  // The key that serves a request path (without query or fragment): the exact file, else the
  // name with ".html", else with "/index.html", else the home page.
  std::string resolve(std::string_view request_path) const;

 private:
  std::unordered_map<std::string_view, EmbeddedFile> files_;
  std::vector<std::string_view> digests_;
};

// The uncompressed bytes of one file.
core::Result<std::string> decompress(const EmbeddedFile& file);

// The content type served for a key, by its extension.
std::string_view content_type(std::string_view key);

}  // namespace shell
