#pragma once
// Small file, folder, path and network operations that several subsystems share. Log records carry
// the target gravlin::util. Nothing here keeps state; the file operations run on the caller's
// thread and take no lock.
//
// The `alert` notice itself (Alert, emit_alert, the event sink) lives in core/events.hpp.
#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/async.hpp"
#include "core/error.hpp"
#include "core/http.hpp"
#include "core/uuid.hpp"
#include "state/versions.hpp"
#include "qxbuildtool/manifest.hpp"

namespace util {

// The game server's port when an address names none.
inline constexpr std::uint16_t kDefaultGamePort = 23000;

// The name resolver seam: the addresses a host name resolves to, in the resolver's order.
using Resolver = std::function<core::Task<core::Result<std::vector<boost::asio::ip::address>>>(std::string host)>;

// The system's resolver (getaddrinfo, through asio's resolver).
core::Task<core::Result<std::vector<boost::asio::ip::address>>> system_resolve(std::string host);

// "host" or "host:port" -> an IPv4 literal is returned as given; a name becomes its first IPv4
// address and the port ("1.2.3.4:23000"). Port errors: "cannot parse integer from empty string",
// "invalid digit found in string", "number too large to fit in target type"; a failed lookup:
// "Failed to resolve game server address {address}".
core::Task<core::Result<std::string>> resolve_server_address(std::string address, Resolver resolve = system_resolve);

// One HEAD request: true for a 2xx answer; false for any other status, or (after a warning
// "Failed to check if web file exists: {}") when no answer came.
core::Task<bool> web_file_exists(std::string url);
core::Task<bool> web_file_exists(std::string url, core::http::Client& client);

// "file:///" followed by the path's text with backslashes turned into slashes. An absolute POSIX
// path's own leading slash is the third one, so "/a/b" gives "file:///a/b".
std::string path_to_file_url(const std::filesystem::path& path);

// The parent of app_data_dir (the roaming application-data folder) joined with a relative path.
std::filesystem::path roaming_app_data_dir(const std::filesystem::path& app_data_dir, std::string_view relative);
// The same from the paths record.
std::filesystem::path roaming_app_data_dir(std::string_view relative);

// Removes a folder with everything in it; nothing there is success; a file is an error.
core::Status remove_dir_if_exists(const std::filesystem::path& path);

// True when listing the folder yields no entry at all; the listing error when it can't be listed.
core::Result<bool> is_dir_empty(const std::filesystem::path& path);

using VersionFileNames = state::VersionFileNames;

// Deletes the version's manifest file (its mapped name, else "{uuid}.json") in app_data_dir's
// "versions" folder; "Version file not found: {path}" when there is none.
core::Status remove_version_file(const std::filesystem::path& app_data_dir, const core::Uuid& uuid,
                                 const VersionFileNames& file_names);
core::Status remove_version_file(const core::Uuid& uuid, const VersionFileNames& file_names);

// Writes each manifest to "{uuid}.json" in app_data_dir's "versions" folder (created when missing;
// its creation error fails the call and writes nothing). A version that can't be written is left
// out with a warning "Failed to import version: {}"; the result is the versions written, in order.
core::Result<std::vector<qxbuildtool::Version>> save_version_files(const std::filesystem::path& app_data_dir,
                                                                   std::vector<qxbuildtool::Version> versions);
core::Result<std::vector<qxbuildtool::Version>> save_version_files(std::vector<qxbuildtool::Version> versions);

// Copies the tree at source into destination (created when missing), replacing files of the same
// name and leaving other files there alone. Stops at the first failure; what was copied stays.
core::Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);

// The listed entries that are folders (not links) and whose names pass the test, in listing order.
std::vector<std::filesystem::path> list_subfolders(std::filesystem::directory_iterator listing,
                                                   const std::function<bool(const std::string& name)>& accept);

// The sibling of version_folder_name in a cache root listing whose ".tervane-ready" marker exists,
// with the latest last-write time (of equal times the one listed later); none without one. Entries
// that `skip` names (e.g. folders in use) are passed over.
std::optional<std::filesystem::path> find_ready_version_dir(
    std::filesystem::directory_iterator listing, std::string_view version_folder_name,
    const std::function<bool(const std::filesystem::path& entry)>& skip = {});

// The runner's arguments with the session cookie hidden: every argument that follows a "-t"
// becomes "***". Used before a command line goes into an error text.
std::vector<std::string> mask_token_args(std::vector<std::string> args);

}  // namespace util
