#pragma once
// A game build's manifest: its identity, where its files are served from, and the expected size and
// SHA-256 digest of every file. One JSON form serves files, server replies and the front-end.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json_record.hpp"
#include "core/uuid.hpp"

namespace qxbuildtool {

// The expected content of one file.
struct FileInfo {
  std::string hash;  // SHA-256 as 64 lower-case hexadecimal digits (compared byte for byte)
  std::uint64_t size = 0;
  bool operator==(const FileInfo&) const = default;
};

// One asset bundle: its compressed file, and the files it unpacks into, by file name. The maps are
// kept sorted so that a manifest is always written the same way.
struct BundleInfo {
  FileInfo compressed_info;
  std::map<std::string, FileInfo> uncompressed_info;
  bool operator==(const BundleInfo&) const = default;
};

struct Version {
  core::Uuid uuid;
  std::string asset_url;  // as received, a trailing '/' included; read it through get_asset_url
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<core::Uuid> parent_uuid;
  std::optional<bool> hidden;
  std::optional<std::string> main_file_url;
  std::optional<FileInfo> main_file_info;
  std::optional<std::uint64_t> total_compressed_size;
  std::optional<std::uint64_t> total_uncompressed_size;
  std::map<std::string, BundleInfo> bundles;
  bool operator==(const Version&) const = default;
};

// What a manifest may hold. A manifest past one of these, or with a digest that is not 64
// hexadecimal digits, is refused when it is read, before any of its files is fetched.
inline constexpr std::uint64_t max_manifest_bytes = 16ull << 20;  // the text
inline constexpr std::size_t max_manifest_bundles = 20000;
inline constexpr std::size_t max_manifest_files = 100000;  // unpacked files of all bundles together

// The whole text one manifest (object or array form); the error is the reader's text, or the
// manifest checks' ("Manifest is larger than the 16 MiB limit", "Manifest lists N bundles, more
// than the limit of 20000", "Invalid hash of bundle `b`: expected 64 hexadecimal digits", ...).
// Digests are kept in lower case: upper-case digits name the same digest.
core::Result<Version> parse_version_manifest(std::string_view text);

// Reads a manifest file: the OS error text when it cannot be read, "stream did not contain valid
// UTF-8" for bytes that are not UTF-8, else what parse_version_manifest answers. A file past the
// text limit is refused before it is read.
core::Result<Version> load_version_manifest(const std::filesystem::path& path);

// Writes the manifest pretty-printed. The folder must exist. The file is replaced whole (a
// temporary file, then a rename), so a failed write never leaves a cut manifest behind.
core::Status save_version_manifest(const Version& version, const std::filesystem::path& path);

std::string version_to_json(const Version& version);         // compact, for the front-end
std::string version_to_pretty_json(const Version& version);  // the file form

// A new build with a random identifier; the URL and the name are kept exactly as given.
Version new_version(std::string asset_url, std::optional<std::string> name);

// asset_url with one trailing '/' removed.
std::string get_asset_url(const Version& version);
std::optional<std::string> get_main_file_url(const Version& version);
void set_main_file_url(Version& version, std::string url);
Version clone_version(const Version& version);

}  // namespace qxbuildtool

template <>
struct core::json::Codec<qxbuildtool::FileInfo> : core::json::RecordCodec<qxbuildtool::FileInfo> {
  static const Record<qxbuildtool::FileInfo>& record();
};
template <>
struct core::json::Codec<qxbuildtool::BundleInfo> : core::json::RecordCodec<qxbuildtool::BundleInfo> {
  static const Record<qxbuildtool::BundleInfo>& record();
};
template <>
struct core::json::Codec<qxbuildtool::Version> : core::json::RecordCodec<qxbuildtool::Version> {
  static const Record<qxbuildtool::Version>& record();
};
