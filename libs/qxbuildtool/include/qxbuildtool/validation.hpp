#pragma once
// One file against its manifest entry: the on-disk fingerprint (size and SHA-256), the comparison,
// and the check, download and re-check loop with its per-file progress events.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/async.hpp"
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "qxbuildtool/manifest.hpp"

namespace qxbuildtool {

// Why a file does not match its manifest entry.
struct ValidationError {
  struct BadSize {
    std::uint64_t expected = 0;  // manifest
    std::uint64_t actual = 0;    // disk
    bool operator==(const BadSize&) const = default;
  };
  struct BadHash {
    std::string expected;  // manifest
    std::string actual;    // disk
    bool operator==(const BadHash&) const = default;
  };
  struct Missing {
    bool operator==(const Missing&) const = default;
  };

  std::variant<BadSize, BadHash, Missing> kind;

  // "Bad size: {disk} (disk) vs {manifest} (manifest)", "Bad hash: ...", "File missing".
  std::string text() const;
  // For developers' logs: `BadSize { expected: 5, actual: 3 }`, `BadHash { expected: "..", ... }`.
  std::string debug_text() const;
  core::Error to_error() const { return core::Error(text()); }
  bool operator==(const ValidationError&) const = default;
};

// What the library reports about one file.
struct DownloadProgress {
  std::uint64_t downloaded = 0;  // bytes written so far
  std::uint64_t total = 0;       // bytes expected, 0 when the source declares no length
  bool operator==(const DownloadProgress&) const = default;
};
struct Checking {
  bool operator==(const Checking&) const = default;
};
struct Passed {
  std::uint64_t size = 0;  // the manifest's size
  bool operator==(const Passed&) const = default;
};
struct Failed {
  ValidationError error;
  std::uint64_t size = 0;  // the manifest's size
  bool operator==(const Failed&) const = default;
};
using ValidationEvent = std::variant<DownloadProgress, Checking, Passed, Failed>;

// Receives (build identifier, item name, event). Called from several threads at once (tasks, the
// blocking pool, the HTTP client's thread): it must be thread-safe and must not block for long.
using ValidationCallbackFn = std::function<void(const core::Uuid&, std::string_view, ValidationEvent)>;
// Shared by reference count; null means "no callback".
using ValidationCallback = std::shared_ptr<const ValidationCallbackFn>;
ValidationCallback make_validation_callback(ValidationCallbackFn fn);

// The file's fingerprint, computed on the blocking pool: its digest and its size, or an empty hash
// and size 0 when it can't be opened, read or measured. Never fails.
core::Task<FileInfo> get_file_info(std::filesystem::path path);

// How the file on disk differs from the manifest's fingerprint; none when it passes. Size 0 on disk
// -> Missing (whatever the manifest says); sizes differ -> BadSize; digests differ (exact text) ->
// BadHash.
std::optional<ValidationError> file_info_mismatch(const FileInfo& disk, const FileInfo& expected);

// Checks the file; with a source URL, downloads it again (up to 5 times) until it matches. A URL
// "file:///..." copies the local file at the path after "file://". A download goes to a temporary
// file beside the target and replaces the target only once its content matches `expected`.
// Result: true when a download repaired the file, false when it passed as it was; or the error:
// the mismatch's text (no URL), or "Failed to download {path} after 5 attempts: {mismatch}".
// Remote downloads take a permit of download_limit() for as long as they run.
core::Task<core::Result<bool>> check_and_repair_file(std::filesystem::path path, FileInfo expected,
                                                     std::optional<std::string> url, ValidationCallback callback,
                                                     std::optional<core::Uuid> build);

}  // namespace qxbuildtool
