/*
 * Serves the pages built into the program: the constructor indexes the files by key, resolve maps
 * a requested path to a key that exists, and decompress and content_type supply the body and its
 * type.
 */
#include "shell/embedded_assets.hpp"

#include <brotli/decode.h>

#include <stdexcept>

#include "core/log.hpp"
#include "core/text.hpp"

namespace shell {
namespace {

constinit core::log::Target kGravlinLog{"gravlin"};

}  // namespace

EmbeddedAssets::EmbeddedAssets(std::span<const EmbeddedFile> files, std::span<const std::string_view> script_digests)
    : digests_(script_digests.begin(), script_digests.end()) {
  // emplace leaves an existing key alone and reports it, so a duplicate stops the start-up instead
  // of hiding a file.
  for (const auto& f : files)
    if (!files_.emplace(f.key, f).second) throw std::invalid_argument("embedded file listed twice: " + std::string(f.key));
  // resolve falls back to this page without checking for it.
  if (!files_.contains("/index.html")) throw std::invalid_argument("the embedded pages lack /index.html");
}

const EmbeddedFile* EmbeddedAssets::find(std::string_view key) const {
  auto it = files_.find(key);
  return it == files_.end() ? nullptr : &it->second;
}

std::vector<std::string_view> EmbeddedAssets::keys() const {
  std::vector<std::string_view> out;
  for (const auto& [k, _] : files_) out.push_back(k);
  return out;
}

// Tries the name itself, then .html, then /index.html, then the main page: "/servers/" becomes
// "servers" and is tried as "/servers", "/servers.html" and "/servers/index.html".
std::string EmbeddedAssets::resolve(std::string_view request_path) const {
  std::string_view raw = request_path;
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  // Decoding can yield bytes that aren't UTF-8, so the cleaning comes second.
  std::string path = core::to_valid_utf8(core::percent_decode(raw));
  std::string name = path.empty() ? "index.html" : (path.front() == '/' ? path.substr(1) : path);
  if (files_.contains("/" + name)) return "/" + name;
  kGravlinLog->debug("Asset `{}` not found; fallback to {}.html", name, name);
  if (files_.contains("/" + name + ".html")) return "/" + name + ".html";
  kGravlinLog->debug("Asset `{}` not found; fallback to {}/index.html", name, name);
  if (files_.contains("/" + name + "/index.html")) return "/" + name + "/index.html";
  kGravlinLog->debug("Asset `{}` not found; fallback to index.html", name);
  return "/index.html";
}

core::Result<std::string> decompress(const EmbeddedFile& file) {
  std::string out(file.size, '\0');
  // Goes in as the buffer's capacity and comes back as the bytes written. Longer data fails in the
  // decoder, shorter data at the size check.
  std::size_t size = out.size();
  auto rc = BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != file.size)
    return core::fail("embedded file {} could not be decompressed", file.key);
  return out;
}

// Case matters, so "/A.PNG" gets the general binary type.
std::string_view content_type(std::string_view key) {
  auto ends = [&](std::string_view ext) { return key.ends_with(ext); };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".txt")) return "text/plain";
  if (ends(".json")) return "application/json";
  if (ends(".png")) return "image/png";
  if (ends(".jpg") || ends(".jpeg")) return "image/jpeg";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".ico")) return "image/x-icon";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".woff")) return "font/woff";
  if (ends(".ttf")) return "font/ttf";
  return "application/octet-stream";
}

}  // namespace shell
