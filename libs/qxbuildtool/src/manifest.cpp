/*
 * Reads, checks and writes version manifests as JSON. Text from a file or a caller ends up in
 * parse_version_manifest, which bounds its size, decodes it through the codecs and then has
 * check_manifest bound the counts and bring each digest to lower case. Saving goes the other way,
 * through the same codecs, without those checks. The remaining functions create, copy or adjust a
 * Version in memory.
 */
#include "qxbuildtool/manifest.hpp"

#include <fmt/format.h>

#include <system_error>

#include "core/file_write.hpp"

namespace json = core::json;

const json::Record<qxbuildtool::FileInfo>& json::Codec<qxbuildtool::FileInfo>::record() {
  using qxbuildtool::FileInfo;
  static const auto r =
      Record<FileInfo>("FileInfo").required("hash", &FileInfo::hash).required("size", &FileInfo::size);
  return r;
}

const json::Record<qxbuildtool::BundleInfo>& json::Codec<qxbuildtool::BundleInfo>::record() {
  using qxbuildtool::BundleInfo;
  static const auto r = Record<BundleInfo>("BundleInfo")
                            .required("compressed_info", &BundleInfo::compressed_info)
                            .required("uncompressed_info", &BundleInfo::uncompressed_info);
  return r;
}

const json::Record<qxbuildtool::Version>& json::Codec<qxbuildtool::Version>::record() {
  using qxbuildtool::Version;
  // Text without uuid or asset_url is refused. A missing "bundles" reads as an empty map, and an
  // empty map is left out when writing.
  static const auto r = Record<Version>("Version")
                            .required("uuid", &Version::uuid)
                            .required("asset_url", &Version::asset_url)
                            .optional("name", &Version::name)
                            .optional("description", &Version::description)
                            .optional("parent_uuid", &Version::parent_uuid)
                            .optional("hidden", &Version::hidden)
                            .optional("main_file_url", &Version::main_file_url)
                            .optional("main_file_info", &Version::main_file_info)
                            .optional("total_compressed_size", &Version::total_compressed_size)
                            .optional("total_uncompressed_size", &Version::total_uncompressed_size)
                            .defaulted("bundles", &Version::bundles, std::map<std::string, qxbuildtool::BundleInfo>{},
                                       Write::when_not_empty);
  return r;
}

namespace qxbuildtool {
namespace {

std::unexpected<core::Error> too_large() {
  // The shift by 20 turns bytes into MiB, as 1 MiB is 2^20 bytes.
  return core::fail("Manifest is larger than the {} MiB limit", max_manifest_bytes >> 20);
}

// A digest of another length or with other characters could never match a file: refuse it now
// rather than after downloads that can only fail.
core::Status normalise_hash(std::string& hash, const std::string& of) {
  // A wrong length skips the loop altogether, and the first bad character ends it. Capitals are
  // rewritten in place ("AB" becomes "ab"), so digests that differ only in case end up equal; a
  // refused hash may be left partly rewritten.
  bool hex = hash.size() == 64;
  for (std::size_t i = 0; hex && i < hash.size(); ++i) {
    const char c = hash[i];
    if (c >= 'A' && c <= 'F') hash[i] = static_cast<char>(c - 'A' + 'a');
    else hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  }
  if (!hex) return core::fail("Invalid hash of {}: expected 64 hexadecimal digits", of);
  return {};
}

// Takes v by mutable reference because it rewrites the hashes. The counts come first, so an
// oversized manifest is refused before its digests are walked.
core::Status check_manifest(Version& v) {
  if (v.bundles.size() > max_manifest_bundles)
    return core::fail("Manifest lists {} bundles, more than the limit of {}", v.bundles.size(), max_manifest_bundles);
  std::size_t files = 0;
  // Summed over all bundles: two bundles of 300 files count as 600 against the limit.
  for (const auto& [name, bundle] : v.bundles) files += bundle.uncompressed_info.size();
  if (files > max_manifest_files)
    return core::fail("Manifest lists {} unpacked files, more than the limit of {}", files, max_manifest_files);
  if (v.main_file_info) {
    if (auto ok = normalise_hash(v.main_file_info->hash, "the main file"); !ok) return ok;
  }
  for (auto& [name, bundle] : v.bundles) {
    if (auto ok = normalise_hash(bundle.compressed_info.hash, fmt::format("bundle `{}`", name)); !ok) return ok;
    for (auto& [file, info] : bundle.uncompressed_info) {
      if (auto ok = normalise_hash(info.hash, fmt::format("`{}` in bundle `{}`", file, name)); !ok) return ok;
    }
  }
  return {};
}

}  // namespace

core::Result<Version> parse_version_manifest(std::string_view text) {
  // Checked before decoding, so oversized text costs no parsing.
  if (text.size() > max_manifest_bytes) return too_large();
  auto v = json::from_text<Version>(text);
  if (!v) return v;
  if (auto ok = check_manifest(*v); !ok) return std::unexpected(ok.error());
  return v;
}

core::Result<Version> load_version_manifest(const std::filesystem::path& path) {
  std::error_code ec;
  // Refuses a large file before it is read into memory. An error from file_size is passed over
  // here, since read_file then reports its own; a file that grows in between still meets the size
  // check in the parser.
  if (auto size = std::filesystem::file_size(path, ec); !ec && size > max_manifest_bytes) return too_large();
  auto text = core::read_file(path);
  if (!text) return std::unexpected(text.error());
  if (!json::is_valid_utf8(*text)) return core::fail("stream did not contain valid UTF-8");
  return parse_version_manifest(*text);
}

core::Status save_version_manifest(const Version& version, const std::filesystem::path& path) {
  std::error_code ec;
  auto parent = path.parent_path();
  // A bare file name has an empty parent and means the current directory, so it skips this check.
  // A parent that exists but isn't a directory gives the same "not found" text as a missing one.
  if (!parent.empty() && !std::filesystem::is_directory(parent, ec))
    return core::fail(core::os_error_text(ENOENT));
  return core::write_file_atomic(path, version_to_pretty_json(version));
}

std::string version_to_json(const Version& version) { return json::to_compact(version); }

std::string version_to_pretty_json(const Version& version) { return json::to_pretty(version); }

// Gives a fresh random uuid; bundles and the other optional fields stay at their defaults for the
// caller to fill.
Version new_version(std::string asset_url, std::optional<std::string> name) {
  Version v;
  v.uuid = core::Uuid::random_v4();
  v.asset_url = std::move(asset_url);
  v.name = std::move(name);
  return v;
}

std::string get_asset_url(const Version& version) {
  std::string url = version.asset_url;
  // Drops one slash at most: "a/b/" gives "a/b", but "a/b//" gives "a/b/".
  if (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::optional<std::string> get_main_file_url(const Version& version) { return version.main_file_url; }

void set_main_file_url(Version& version, std::string url) { version.main_file_url = std::move(url); }

// A full copy, uuid included: the clone has the same identity until the caller assigns another.
Version clone_version(const Version& version) { return version; }

}  // namespace qxbuildtool
