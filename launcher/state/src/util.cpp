/*
 * Helpers for server addresses, web checks, version files and folder work. Failures come back as
 * Result or Status values built from error codes, and several file functions use an error from
 * fs::status as their sign that a path isn't there. Some functions have a short form that fills in
 * the shared HTTP client or the app data folder and passes on to the full form, which can be run
 * against a folder or client of the caller's choice.
 */
#include "state/util.hpp"

#include <sys/stat.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cerrno>

#include "core/file_write.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "state/paths.hpp"

namespace util {
namespace fs = std::filesystem;
namespace ip = boost::asio::ip;

namespace {

auto logger() { return core::log::get("gravlin::util"); }

std::string fs_error_text(const std::error_code& ec) { return core::os_error_text(ec.value()); }

// An unsigned 16-bit decimal: an optional "+", then digits only, read left to right so that the
// first problem met decides the error.
core::Result<std::uint16_t> parse_port(std::string_view text) {
  // Empty text has its own error, so "host:" with nothing after the colon is refused and doesn't
  // fall back to the default port.
  if (text.empty()) return core::fail("cannot parse integer from empty string");
  std::size_t i = 0;
  if (text[0] == '+') {
    if (text.size() == 1) return core::fail("invalid digit found in string");
    i = 1;
  }
  std::uint32_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return core::fail("invalid digit found in string");
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so value is at most 65535 before the next step and 65535 * 10 + 9
    // still fits in 32 bits. "65536" fails at its last digit, while "00080" gives 80.
    if (value > 65535) return core::fail("number too large to fit in target type");
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

core::Task<core::Result<std::vector<ip::address>>> system_resolve(std::string host) {
  ip::tcp::resolver resolver(co_await boost::asio::this_coro::executor);
  // No flags: "only address families configured here" would refuse localhost on a machine whose
  // only interface is the loopback.
  auto [ec, results] =
      co_await resolver.async_resolve(host, "", ip::resolver_base::flags(), boost::asio::as_tuple(core::use_task));
  // as_tuple hands the error back as a value, so a failed lookup ends here and not in an
  // exception.
  if (ec) co_return core::fail(ec.message());
  std::vector<ip::address> out;
  // The lookup had no service name, so only the address part of an endpoint is of use.
  for (const auto& entry : results) out.push_back(entry.endpoint().address());
  co_return out;
}

// Returns an address the game can connect to: text with an IPv4 host comes back unchanged, and a
// host name becomes "ipv4:port" through the given resolver. The string is taken by value because
// the view below points into it and must stay valid while the coroutine is suspended.
core::Task<core::Result<std::string>> resolve_server_address(std::string address, Resolver resolve) {
  const std::string_view text = address;
  const auto first = text.find(':');
  const std::string host(text.substr(0, first));
  std::uint16_t port = kDefaultGamePort;
  if (first != std::string_view::npos) {
    auto rest = text.substr(first + 1);
    // Only the text between the first and second colon is the port: "host:80:90" gives 80.
    auto port_text = rest.substr(0, rest.find(':'));
    auto parsed = parse_port(port_text);
    // The port is checked before the host, so a bad port is an error even after a plain IPv4 host.
    if (!parsed) co_return std::unexpected(parsed.error());
    port = *parsed;
  }

  boost::system::error_code ec;
  ip::make_address_v4(host, ec);
  // Returned exactly as given: an IPv4 host without a port does not get the default one here.
  if (!ec) co_return address;

  auto answer = co_await resolve(host);
  if (answer) {
    for (const auto& a : *answer) {
      // IPv6 answers are passed over and the first IPv4 one wins. An answer with no IPv4 address
      // ends in the same error as a failed lookup.
      if (!a.is_v4()) continue;
      std::string ipv4 = a.to_string();
      logger()->debug("Resolved {} to {}", host, ipv4);
      co_return fmt::format("{}:{}", ipv4, port);
    }
  }
  co_return core::fail("Failed to resolve game server address {}", address);
}

// Sends a HEAD request, so the file itself isn't fetched. A request that fails is logged and
// counts as "does not exist"; the caller can't tell the two apart. The client is held by reference
// and must outlive the task.
core::Task<bool> web_file_exists(std::string url, core::http::Client& client) {
  auto response = co_await client.head(std::move(url));
  if (!response) {
    logger()->warn("Failed to check if web file exists: {}", response.error().message);
    co_return false;
  }
  co_return response->ok();
}

core::Task<bool> web_file_exists(std::string url) {
  co_return co_await web_file_exists(std::move(url), core::http::shared_client());
}

std::string path_to_file_url(const fs::path& path) {
  std::string text = core::path_to_text(path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (text.starts_with('/')) text.erase(0, 1);
  return "file:///" + text;
}

// Names a sibling of the app data folder: "/data/one" with "two" gives "/data/two". An absolute
// second argument would replace the parent altogether, as path's operator/ does.
fs::path roaming_app_data_dir(const fs::path& app_data_dir, std::string_view relative) {
  return app_data_dir.parent_path() / fs::path(relative);
}

fs::path roaming_app_data_dir(std::string_view relative) {
  return roaming_app_data_dir(state::app_statics().app_data_dir, relative);
}

core::Status remove_dir_if_exists(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  // A path that can't be resolved counts as absent, which is success here.
  if (ec) return {};
  auto own = fs::symlink_status(path, ec);
  if (ec) return core::fail(fs_error_text(ec));
  // A link is removed itself, never what it points to; a file is not a folder.
  if (!fs::is_directory(own) && !fs::is_symlink(own)) return core::fail(core::os_error_text(ENOTDIR));
  fs::remove_all(path, ec);
  if (ec) return core::fail(fs_error_text(ec));
  return {};
}

// A missing or unreadable folder is an error, not an empty one. A listing with no entries starts
// out equal to the end iterator.
core::Result<bool> is_dir_empty(const fs::path& path) {
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return core::fail(fs_error_text(ec));
  return it == fs::directory_iterator();
}

core::Status remove_version_file(const fs::path& app_data_dir, const core::Uuid& uuid,
                                 const VersionFileNames& file_names) {
  auto named = file_names.find(uuid);
  // A version loaded from a file with another name is found through the map; without an entry the
  // name is the one save_version_files gives.
  const std::string name = named != file_names.end() ? named->second : uuid.to_string() + ".json";
  const fs::path file = app_data_dir / "versions" / name;
  std::error_code ec;
  (void)fs::status(file, ec);
  if (ec) return core::fail("Version file not found: {}", core::path_to_text(file));
  // remove returns false with no error when the file is already gone, so a file that vanishes
  // after the check above still counts as removed.
  if (!fs::remove(file, ec) && ec) return core::fail(fs_error_text(ec));
  return {};
}

core::Status remove_version_file(const core::Uuid& uuid, const VersionFileNames& file_names) {
  return remove_version_file(state::app_statics().app_data_dir, uuid, file_names);
}

// Writes each version to "<uuid>.json" and returns those that were written. Only a folder that
// can't be made fails the call; a version that can't be saved is logged and left out, so the
// result may be shorter than the input or empty.
core::Result<std::vector<qxbuildtool::Version>> save_version_files(const fs::path& app_data_dir,
                                                                   std::vector<qxbuildtool::Version> versions) {
  const fs::path folder = app_data_dir / "versions";
  std::error_code ec;
  (void)fs::status(folder, ec);
  if (ec) {
    ec.clear();
    fs::create_directories(folder, ec);
    if (ec) return core::fail(fs_error_text(ec));
  }
  std::vector<qxbuildtool::Version> written;
  for (auto& version : versions) {
    const fs::path file = folder / (version.uuid.to_string() + ".json");
    if (auto saved = qxbuildtool::save_version_manifest(version, file); !saved) {
      logger()->warn("Failed to import version: {}", saved.error().message);
      continue;
    }
    logger()->debug("Imported version to {}", core::path_to_text(file));
    written.push_back(std::move(version));
  }
  return written;
}

core::Result<std::vector<qxbuildtool::Version>> save_version_files(std::vector<qxbuildtool::Version> versions) {
  return save_version_files(state::app_statics().app_data_dir, std::move(versions));
}

// Merges source into destination: files of the same name are overwritten and others already there
// stay. The first error stops the copy, and what was copied by then remains.
core::Status copy_dir_recursive(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  (void)fs::status(destination, ec);
  if (ec) {
    ec.clear();
    fs::create_directories(destination, ec);
    if (ec) return core::fail(fs_error_text(ec));
  }
  fs::directory_iterator it(source, ec);
  if (ec) return core::fail(fs_error_text(ec));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return core::fail(fs_error_text(ec));
    const fs::directory_entry& entry = *it;
    const fs::path target = destination / entry.path().filename();
    // Reads the entry's own type, so a link to a folder is not entered and can't lead the
    // recursion round in a circle.
    auto type = entry.symlink_status(ec);
    if (ec) return core::fail(fs_error_text(ec));
    if (fs::is_directory(type)) {
      if (auto copied = copy_dir_recursive(entry.path(), target); !copied) return copied;
    } else {
      // copy_file follows links, so a link to a file arrives as a plain copy of its contents.
      fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, ec);
      if (ec) return core::fail(fs_error_text(ec));
    }
  }
  // A failed increment can leave the iterator at the end, where the loop stops before its own
  // check; the error is reported here.
  if (ec) return core::fail(fs_error_text(ec));
  return {};
}

// The listing is opened by the caller, who also deals with a failure to open it. Links to folders
// are left out, since the entry's own type is tested, and accept sees just the folder's name.
std::vector<fs::path> list_subfolders(fs::directory_iterator listing,
                                      const std::function<bool(const std::string& name)>& accept) {
  std::vector<fs::path> out;
  std::error_code ec;
  // A listing error ends the listing: directory_iterator can't step past an unreadable entry.
  for (const fs::directory_iterator end; listing != end; listing.increment(ec)) {
    if (ec) break;
    const auto& entry = *listing;
    auto type = entry.symlink_status(ec);
    if (ec || !fs::is_directory(type)) {
      ec.clear();
      continue;
    }
    if (accept(core::path_to_text(entry.path().filename()))) out.push_back(entry.path());
  }
  return out;
}

// Picks the most recently modified entry that holds the ready marker, leaving out the named
// version folder and whatever skip accepts. Returns nothing if no entry qualifies; skip may be
// empty.
std::optional<fs::path> find_ready_version_dir(fs::directory_iterator listing, std::string_view version_folder_name,
                                                const std::function<bool(const fs::path& entry)>& skip) {
  std::optional<fs::path> best;
  struct timespec best_time {};
  std::error_code ec;
  // An entry whose marker or time can't be read is passed over. Only a failed read of the
  // listing itself ends it: the iterator can't step past that.
  for (const fs::directory_iterator end; listing != end; listing.increment(ec)) {
    if (ec) break;
    const auto& entry = *listing;
    if (entry.path().filename().native() == version_folder_name) continue;
    if (skip && skip(entry.path())) continue;
    // A missing marker can set ec as well, so it is cleared and the entry skipped. A plain file in
    // the listing fails here too, as nothing can lie below it.
    if (!fs::is_regular_file(entry.path() / ".tervane-ready", ec)) {
      ec.clear();
      continue;
    }
    // The entry's own time: a link's, not its target's.
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    const auto& t = st.st_mtim;
    // Seconds decide first, then nanoseconds: 100 s + 5 ns beats 100 s + 3 ns. On an exact tie the
    // entry listed later wins.
    if (!best || t.tv_sec > best_time.tv_sec || (t.tv_sec == best_time.tv_sec && t.tv_nsec >= best_time.tv_nsec)) {
      best = entry.path();
      best_time = t;
    }
  }
  return best;
}

std::vector<std::string> mask_token_args(std::vector<std::string> args) {
  // Written as i + 1 < size so that an empty list doesn't wrap around and a final "-t" without a
  // value is left alone.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    // The increment also steps over the value, so a token that reads "-t" isn't taken for another
    // flag: {"-t", "-t", "x"} becomes {"-t", "***", "x"}.
    if (args[i] == "-t") args[++i] = "***";
  }
  return args;
}

}  // namespace util
