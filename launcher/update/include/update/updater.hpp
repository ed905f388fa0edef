#pragma once
// The updater: our release manifest, the check against one endpoint, the window's table of pending
// updates, and the download that keeps nothing unless its Minisign signature verifies.
//
// The release manifest (the feed's channel file):
//   {"version": "1.2.0", "pub_date": "2026-01-01T00:00:00Z", "notes": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<the .minisig file's text>"},
//                  "windows-x86_64": {...}}}
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/async.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace update {

struct PlatformRelease {
  std::string url;
  std::string signature;  // may be missing; a download then fails
};

struct ReleaseManifest {
  std::string version;
  std::optional<std::string> notes;
  std::map<std::string, PlatformRelease> platforms;
};

core::Result<ReleaseManifest> parse_release_manifest(std::string_view text);

// This build's key in `platforms`: "{os}-{arch}", e.g. "linux-x86_64", "windows-x86_64".
std::string current_target();

// An update the check found, as the pages see it and as the download needs it.
struct PendingUpdate {
  std::string current_version;
  std::string version;               // without its leading "v"s
  std::optional<std::string> date;   // "pub_date" when it is a string, unchanged
  std::optional<std::string> body;   // the notes
  std::shared_ptr<const core::json::Document> raw;  // the whole manifest
  std::string download_url;
  std::string signature;
};

struct UpdaterConfig {
  std::string current_version;
  std::string target = current_target();
};

// GETs the endpoint with the shared HTTP client and reads it as a release manifest: nothing when
// its version is not newer than the current one; an error when it can't be fetched or read, or
// names no download for the target.
core::Task<core::Result<std::optional<PendingUpdate>>> check_release(std::string endpoint, UpdaterConfig config);

// A window's pending updates, each under its resource id (from 1). Any thread.
class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<const PendingUpdate> update);
  std::shared_ptr<const PendingUpdate> find(std::uint32_t rid) const;
  bool close(std::uint32_t rid);
  void clear();
  std::size_t size() const;

 private:
  mutable std::mutex m_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::shared_ptr<const PendingUpdate>> entries_;
};

// The download's progress, in the order the pages read it: Started (with the announced length
// when there is one), a Progress per piece, Finished once the file verified.
struct DownloadEvent {
  enum class Kind { started, progress, finished } kind = Kind::started;
  std::optional<std::uint64_t> content_length;
  std::uint64_t chunk_length = 0;
};
using DownloadEvents = std::function<void(const DownloadEvent&)>;

// {"event":"Started","data":{"contentLength":N|null}}, {"event":"Progress","data":{"chunkLength":N}},
// {"event":"Finished"}.
std::string download_event_json(const DownloadEvent& e);

// The most an update's file may be; it is held in memory until its signature verifies.
inline constexpr std::uint64_t update_file_cap = 256ull << 20;

// Downloads the update's file and checks its signature against `public_key` (see
// verify_minisign). Answers the verified bytes; on any failure nothing is kept. Events may come
// from another thread.
core::Task<core::Result<std::string>> download_update(std::shared_ptr<const PendingUpdate> update,
                                                      std::string public_key, DownloadEvents on_event);

// Whether this build can run a downloaded installer: only the installer package build on Windows.
bool install_supported(bool installer_package);

// The error every install answers where install_supported is false.
core::Error install_unsupported();

}  // namespace update
