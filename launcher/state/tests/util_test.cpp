/*
 * Exercises the launcher's helpers for server addresses, web checks, paths, folders, version files
 * and argument masking. Network cases run against a table of fake answers or a local HTTPS server,
 * apart from one that asks the system resolver for localhost. Folder cases build a small tree
 * under a TestDir, call one helper and inspect both its result and what is left on disk. Several
 * also capture the "gravlin::util" log, since a warning is sometimes the only sign of a problem
 * that a helper passes over.
 */
#include "state/util.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <set>

#include "core/text.hpp"
#include "test_support/https_server.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/run_here.hpp"
#include "test_support/run_task.hpp"
#include "test_support/test_dir.hpp"
#include "test_support/test_pki.hpp"

namespace {

namespace fs = std::filesystem;
namespace ip = boost::asio::ip;
using test_support::LogCapture;
using test_support::Reply;
using namespace std::chrono_literals;

// Creates the parent folders first, so tests can name deep paths directly. The temporary stream
// closes at the end of the statement, so the content is in the file when the next line runs.
// Errors are not reported.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Returns an empty string for a file that can't be opened, so compare with real content, not with
// "".
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets access and modification time to a whole second, on a link itself and not on its target.
// Call it after filling a folder, because creating an entry updates the folder's modification
// time. The assertion returns only from this helper, not from the calling test.
void set_mtime(const fs::path& p, std::time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// --- resolve_server_address -------------------------------------------------------------------------

// Answers from a table instead of the network, and remembers what it was asked.
struct FakeResolver {
  std::map<std::string, std::vector<ip::address>> answers;
  // Shared with each resolver handed out, so what a copy was asked can still be read from the fake
  // afterwards.
  std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> m = std::make_shared<std::mutex>();

  util::Resolver get() const {
    // The table is copied, so answers added after get() are not seen by that resolver. The
    // captures live in the lambda object, not in the coroutine, so the resolver must outlive the
    // tasks it starts.
    return [answers = answers, asked = asked, m = m](std::string host) -> core::Task<core::Result<std::vector<ip::address>>> {
      // Held until the coroutine returns. There is no co_await in between, so the lock is taken
      // and released on the same thread.
      std::lock_guard lock(*m);
      asked->push_back(host);
      auto it = answers.find(host);
      if (it == answers.end()) co_return core::fail("Name or service not known");
      co_return it->second;
    };
  }
};

TEST(ResolveServerAddress, LiteralsPortsAndNamesThroughTheResolverSeam) {
  core::Runtime rt(1);
  FakeResolver fake;
  fake.answers["game.test"] = {ip::make_address("::1"), ip::make_address("10.0.0.7"), ip::make_address("10.0.0.8")};
  fake.answers["v6only.test"] = {ip::make_address("2001:db8::1")};
  fake.answers["empty.test"] = {};

  struct Case {
    std::string address;
    std::string expected;  // the address, or the error text
    bool ok;
  };
  const std::vector<Case> cases = {
      {"1.2.3.4", "1.2.3.4", true},
      {"1.2.3.4:80", "1.2.3.4:80", true},
      {"1.2.3.4:+80", "1.2.3.4:+80", true},
      {"1.2.3.4:80:whatever", "1.2.3.4:80:whatever", true},
      {"1.2.3.4:", "cannot parse integer from empty string", false},
      {"1.2.3.4::80", "cannot parse integer from empty string", false},
      {"1.2.3.4:8a", "invalid digit found in string", false},
      {"1.2.3.4:-1", "invalid digit found in string", false},
      {"1.2.3.4:+", "invalid digit found in string", false},
      {"1.2.3.4:65535", "1.2.3.4:65535", true},
      {"1.2.3.4:65536", "number too large to fit in target type", false},
      {"1.2.3.4:99999a", "number too large to fit in target type", false},
      {"game.test", "10.0.0.7:23000", true},
      {"game.test:4000", "10.0.0.7:4000", true},
      {"game.test:4000:9", "10.0.0.7:4000", true},
      {"game.test:00080", "10.0.0.7:80", true},
      {"game.test:x", "invalid digit found in string", false},
      {"v6only.test", "Failed to resolve game server address v6only.test", false},
      {"empty.test:5", "Failed to resolve game server address empty.test:5", false},
      {"nowhere.test:99", "Failed to resolve game server address nowhere.test:99", false},
      {"01.2.3.4", "Failed to resolve game server address 01.2.3.4", false},
  };
  for (const auto& c : cases) {
    auto r = test_support::run_task(rt.executor(), util::resolve_server_address(c.address, fake.get()));
    if (c.ok) {
      ASSERT_TRUE(r) << c.address << ": " << r.error().message;
      EXPECT_EQ(*r, c.expected) << c.address;
    } else {
      ASSERT_FALSE(r) << c.address << " gave " << *r;
      // The resolver's own text, "Name or service not known", does not come through. A failed
      // lookup, an empty list and an IPv6-only answer all give the same message with the address
      // as typed.
      EXPECT_EQ(r.error().message, c.expected) << c.address;
    }
  }
  // Literals and bad ports never reach the resolver.
  EXPECT_THAT(*fake.asked, ::testing::ElementsAre("game.test", "game.test", "game.test", "game.test", "v6only.test",
                                                  "empty.test", "nowhere.test", "01.2.3.4"));
}

TEST(ResolveServerAddress, LocalhostThroughTheSystemResolver) {
  core::Runtime rt(1);
  LogCapture log("gravlin::util");
  auto plain = test_support::run_task(rt.executor(), util::resolve_server_address("localhost"));
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(*plain, "127.0.0.1:23000");
  auto with_port = test_support::run_task(rt.executor(), util::resolve_server_address("localhost:8080"));
  ASSERT_TRUE(with_port) << with_port.error().message;
  EXPECT_EQ(*with_port, "127.0.0.1:8080");
  // One line for each of the two calls. It names the host and address without the port, so both
  // calls log the same text.
  EXPECT_EQ(log.count(spdlog::level::debug, "Resolved localhost to 127.0.0.1"), 2u);
}

// --- web_file_exists -----------------------------------------------------------------------------------

TEST(WebFileExists, TrueOnlyFor2xxAndWarnsOnlyWhenNoAnswerCame) {
  core::Runtime rt(1);
  test_support::HttpsServer server;
  // Registered for GET although the check sends HEAD, so the server has to answer HEAD from this
  // route. The other two are registered for HEAD directly.
  server.route("GET", "/here.png", Reply::bytes("png"));
  server.route("HEAD", "/broken", Reply::text("", 500));
  server.route("HEAD", "/stuck", Reply::stall());
  // The short total timeout is what ends the request to /stuck, which never gets a reply. Raising
  // it makes the test slower by the same amount.
  auto client = core::http::Client::create(test_support::trusting_test_ca({.total_timeout = 300ms}));
  ASSERT_TRUE(client);
  std::uint16_t closed_port;
  {
    // Started only to obtain a port number and gone at the end of the block, so that nothing
    // listens on that port when the case below connects to it.
    test_support::HttpsServer gone;
    closed_port = gone.port();
  }
  const std::string warning = "Failed to check if web file exists: ";

  struct Case {
    std::string url;
    bool exists;
    bool warned;
  };
  // An HTTP answer outside 2xx is a plain "no" and logs nothing. A timeout, a refused connection
  // and a URL that isn't HTTP bring no answer at all. They also give false, but with a warning.
  const std::vector<Case> cases = {
      {server.url("/here.png"), true, false},
      {server.url("/missing.png"), false, false},
      {server.url("/broken"), false, false},
      {server.url("/stuck"), false, true},
      {"https://127.0.0.1:" + std::to_string(closed_port) + "/x", false, true},
      {"file:///etc/hostname", false, true},
  };
  for (const auto& c : cases) {
    // Created anew for each case, so the records belong to this one request only.
    LogCapture log("gravlin::util");
    bool exists = test_support::run_task(rt.executor(), util::web_file_exists(c.url, **client));
    EXPECT_EQ(exists, c.exists) << c.url;
    auto records = log.records();
    if (c.warned) {
      ASSERT_EQ(records.size(), 1u) << c.url;
      EXPECT_EQ(records[0].level, spdlog::level::warn);
      EXPECT_THAT(records[0].message, ::testing::StartsWith(warning)) << c.url;
      EXPECT_THAT(records[0].message, ::testing::HasSubstr(c.url));
    } else {
      // The streamed records[0] is evaluated only if the expectation fails, which means there is
      // at least one record to show.
      EXPECT_TRUE(records.empty()) << c.url << ": " << records[0].message;
    }
  }
  // Looks at what actually arrived at the server: the existence check must not download the file,
  // so a GET for any of these URLs is a failure.
  for (const auto& req : server.requests()) {
    EXPECT_EQ(req.method, "HEAD");
    EXPECT_EQ(req.body, "");
  }
}

TEST(WebFileExists, UsesTheSharedClient) {
  test_support::HttpsServer server;
  server.route("GET", "/launcher/icon.png", Reply::bytes("png"));
  // Must come before the call, which takes no client argument and so uses the shared one. The
  // options are the shared client's own with trust in the test certificate authority added, so the
  // User-Agent checked below is the real one.
  core::http::testing::replace_shared_client(test_support::trusting_test_ca(core::http::shared_client_options()));
  EXPECT_TRUE(test_support::run_here(util::web_file_exists(server.url("/launcher/icon.png"))));
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].header("User-Agent"), "tervane-launcher/0.9.1");
}

// --- paths ---------------------------------------------------------------------------------------------

TEST(PathToFileUrl, SlashesUnescapedAndInvalidBytesReplaced) {
  EXPECT_EQ(util::path_to_file_url("/home/ann/.local/share/TervaneLauncher/offline_cache/x"),
            "file:///home/ann/.local/share/TervaneLauncher/offline_cache/x");
  // Backslashes become slashes. A drive path gets three slashes before the letter, whereas a path
  // that starts with a slash already supplies the third.
  EXPECT_EQ(util::path_to_file_url("C:\\Games\\Tervane\\cache"), "file:///C:/Games/Tervane/cache");
  // Nothing is percent-encoded or decoded: the space and # stay as they are, and %20 is not turned
  // into a space.
  EXPECT_EQ(util::path_to_file_url("/a b/c#d%20"), "file:///a b/c#d%20");
  EXPECT_EQ(util::path_to_file_url(fs::path("/bad\xff/x")), "file:///bad\xEF\xBF\xBD/x");
}

TEST(RoamingAppDataDir, ParentOfTheAppDataFolderJoinedWithTheRelativePath) {
  // The last component of the first path is dropped and the second path is appended to what
  // remains.
  EXPECT_EQ(util::roaming_app_data_dir("/home/ann/.config/TervaneLauncher", "Unity/WebPlayer/Prefs"),
            fs::path("/home/ann/.config/Unity/WebPlayer/Prefs"));
}

// --- folders ---------------------------------------------------------------------------------------------

TEST(RemoveDirIfExists, MissingIsFineFolderGoesFileIsAnError) {
  TestDir dir;
  // Having nothing to remove counts as success, so callers need not check for the folder first.
  EXPECT_TRUE(util::remove_dir_if_exists(dir.path() / "nothing"));

  write(dir.path() / "tree" / "a" / "b.txt", "b");
  write(dir.path() / "tree" / "c.txt", "c");
  EXPECT_TRUE(util::remove_dir_if_exists(dir.path() / "tree"));
  EXPECT_FALSE(fs::exists(dir.path() / "tree"));

  write(dir.path() / "file.txt", "keep");
  auto on_file = util::remove_dir_if_exists(dir.path() / "file.txt");
  ASSERT_FALSE(on_file);
  EXPECT_EQ(on_file.error().message, "Not a directory (os error 20)");
  EXPECT_EQ(read(dir.path() / "file.txt"), "keep");

  write(dir.path() / "target" / "kept.txt", "kept");
  fs::create_directory_symlink(dir.path() / "target", dir.path() / "link");
  // Removing a link to a folder takes away the link alone. Following it would delete the contents
  // of a folder that lives elsewhere.
  EXPECT_TRUE(util::remove_dir_if_exists(dir.path() / "link"));
  // symlink_status looks at the link itself, so a link left behind would be noticed even if its
  // target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "link")));
  EXPECT_EQ(read(dir.path() / "target" / "kept.txt"), "kept");
}

TEST(IsDirEmpty, AnyEntryCountsAndUnlistableFoldersAreErrors) {
  TestDir dir;
  fs::create_directories(dir.path() / "empty");
  fs::create_directories(dir.path() / "holder" / "sub");
  write(dir.path() / "file", "x");

  // Two layers: the result says whether the folder could be listed, and the value inside says
  // whether it is empty. Testing only the result would take a full folder for an empty one.
  auto empty = util::is_dir_empty(dir.path() / "empty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(*empty);
  auto holder = util::is_dir_empty(dir.path() / "holder");
  ASSERT_TRUE(holder);
  // The only entry is itself an empty folder. It counts all the same, as the check does not look
  // deeper.
  EXPECT_FALSE(*holder);
  auto missing = util::is_dir_empty(dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  auto file = util::is_dir_empty(dir.path() / "file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message, "Not a directory (os error 20)");
}

// A version loaded from a file with a name of its own must be deleted under that name. The map
// holds such names, and an identifier that is not in it falls back to its own text plus ".json".
TEST(RemoveVersionFile, MappedNameFirstThenTheIdentifierName) {
  TestDir app;
  const auto versions = app.path() / "versions";
  auto loaded = *core::Uuid::parse("0b9f2d4e-6a0c-4f5e-9d2c-1a2b3c4d5e6f");
  auto plain = *core::Uuid::parse("1c8e3f5a-7b1d-4a6f-8e3d-2b3c4d5e6f70");
  write(versions / "my build.json", "{}");
  write(versions / (loaded.to_string() + ".json"), "{}");
  write(versions / (plain.to_string() + ".json"), "{}");
  util::VersionFileNames names{{loaded, "my build.json"}};

  EXPECT_TRUE(util::remove_version_file(app.path(), loaded, names));
  EXPECT_FALSE(fs::exists(versions / "my build.json"));
  // Both candidate files existed, and only the mapped one may go. Deleting the two together would
  // remove a file that the map does not point to.
  EXPECT_TRUE(fs::exists(versions / (loaded.to_string() + ".json")));

  EXPECT_TRUE(util::remove_version_file(app.path(), plain, names));
  EXPECT_FALSE(fs::exists(versions / (plain.to_string() + ".json")));

  // The file went in the previous step. Unlike with a missing folder in remove_dir_if_exists, this
  // is an error, and it names the path that was tried.
  auto again = util::remove_version_file(app.path(), plain, names);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message,
            "Version file not found: " + core::path_to_text(versions / (plain.to_string() + ".json")));
}

// Builds a manifest with just the fields these tests compare. The uuid text must be valid, since
// the parse result is dereferenced without a check.
qxbuildtool::Version version(const char* uuid, const char* name) {
  qxbuildtool::Version v;
  v.uuid = *core::Uuid::parse(uuid);
  v.asset_url = "https://assets.test/builds/" + std::string(name) + "/";
  v.name = name;
  return v;
}

TEST(SaveVersionFiles, WritesEachAndSkipsOneThatCannotBeWritten) {
  TestDir app;
  auto a = version("0b9f2d4e-6a0c-4f5e-9d2c-1a2b3c4d5e6f", "first");
  auto b = version("1c8e3f5a-7b1d-4a6f-8e3d-2b3c4d5e6f70", "second");
  auto c = version("2d7f4e6b-8c2e-4b70-9f4e-3c4d5e6f7081", "third");
  const auto folder = app.path() / "nested" / "versions";
  // A folder where the second manifest would go: its write fails.
  fs::create_directories(folder / (b.uuid.to_string() + ".json"));
  LogCapture log("gravlin::util");

  auto written = util::save_version_files(app.path() / "nested", {a, b, c});

  ASSERT_TRUE(written) << written.error().message;
  // The return value lists what was really written, in input order. The blocked second version is
  // missing from it, although the call as a whole succeeded.
  EXPECT_EQ(*written, (std::vector<qxbuildtool::Version>{a, c}));
  for (const auto* v : {&a, &c}) {
    const auto file = folder / (v->uuid.to_string() + ".json");
    auto loaded = qxbuildtool::load_version_manifest(file);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(*loaded, *v);
    EXPECT_EQ(log.count(spdlog::level::debug, "Imported version to " + core::path_to_text(file)), 1u);
  }
  auto records = log.records();
  ASSERT_EQ(records.size(), 3u);
  // Messages follow the input order, so the middle record belongs to the second version, between
  // the two debug lines for the first and third.
  EXPECT_EQ(records[1].level, spdlog::level::warn);
  EXPECT_THAT(records[1].message, ::testing::StartsWith("Failed to import version: "));
}

TEST(SaveVersionFiles, AFolderThatCannotBeCreatedFailsAndWritesNothing) {
  TestDir app;
  write(app.path() / "file", "not a folder");
  // "file" is a regular file, so no "versions" folder can be created below it. That fails the
  // whole call, in contrast to a single manifest that can't be written, which is only skipped.
  auto written = util::save_version_files(app.path() / "file", {version("0b9f2d4e-6a0c-4f5e-9d2c-1a2b3c4d5e6f", "x")});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "Not a directory (os error 20)");
}

TEST(CopyDirRecursive, CopiesTheTreeOverwritesSameNamesAndKeepsOthers) {
  TestDir dir;
  const auto src = dir.path() / "src";
  write(src / "top.txt", "new top");
  // The length is passed explicitly because the content starts with a NUL byte, at which a plain
  // literal would end as an empty string. It shows that copying is binary.
  write(src / "sub" / "deep" / "leaf.bin", std::string("\0\1\2", 3));
  write(src / "sub" / "mid.txt", "mid");
  fs::create_directories(src / "empty");
  fs::create_symlink(src / "top.txt", src / "top-link");
  const auto dst = dir.path() / "dst";
  write(dst / "top.txt", "old top");
  write(dst / "only-here.txt", "mine");

  ASSERT_TRUE(util::copy_dir_recursive(src, dst));
  EXPECT_EQ(read(dst / "top.txt"), "new top");
  // The copy merges into an existing destination: same names are overwritten, and files found only
  // there are left alone.
  EXPECT_EQ(read(dst / "only-here.txt"), "mine");
  EXPECT_EQ(read(dst / "sub" / "deep" / "leaf.bin"), std::string("\0\1\2", 3));
  EXPECT_EQ(read(dst / "sub" / "mid.txt"), "mid");
  EXPECT_TRUE(fs::is_directory(dst / "empty"));
  // The link is followed and its content stored as a regular file, so the copy does not depend on
  // the source tree staying in place.
  EXPECT_FALSE(fs::is_symlink(dst / "top-link"));
  EXPECT_EQ(read(dst / "top-link"), "new top");

  // Neither "new" nor "nested" exists yet, so missing parents of the destination must be created
  // too.
  ASSERT_TRUE(util::copy_dir_recursive(src, dir.path() / "new" / "nested"));
  EXPECT_EQ(read(dir.path() / "new" / "nested" / "sub" / "mid.txt"), "mid");

  auto missing = util::copy_dir_recursive(dir.path() / "nope", dir.path() / "out");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

TEST(ListSubfolders, FoldersThatPassTheTestNotFilesNorLinks) {
  TestDir dir;
  fs::create_directories(dir.path() / "logs_1");
  fs::create_directories(dir.path() / "logs_2");
  fs::create_directories(dir.path() / "other");
  write(dir.path() / "logs_file", "x");
  fs::create_directory_symlink(dir.path() / "other", dir.path() / "logs_link");

  // Of the five entries, "other" fails the name test, "logs_file" is a file, and "logs_link" is a
  // link, though it leads to a folder.
  auto found = util::list_subfolders(fs::directory_iterator(dir.path()),
                                     [](const std::string& name) { return name.starts_with("logs_"); });
  // Listing order is not specified, so the comparison goes through a set. The size check below
  // then catches a folder listed twice, which a set would hide.
  std::set<fs::path> got(found.begin(), found.end());
  EXPECT_EQ(got, (std::set<fs::path>{dir.path() / "logs_1", dir.path() / "logs_2"}));
  EXPECT_EQ(found.size(), 2u);
}

TEST(FindReadyVersionDir, NewestMarkedSiblingNeverItself) {
  TestDir root;
  auto make = [&](const std::string& name, bool marker, std::time_t mtime) {
    fs::create_directories(root.path() / name);
    if (marker) write(root.path() / name / ".tervane-ready", "");
    // Set last, because writing the marker would otherwise move the folder's time to the present.
    set_mtime(root.path() / name, mtime);
  };
  make("older", true, 1000);
  make("newer", true, 2000);
  // Newest of the folders with a proper marker, but excluded by name. Without that rule it would
  // win over "newer", 3000 against 2000.
  make("self", true, 3000);
  make("unmarked", false, 4000);
  // The newest of all, at 5000, but its marker is a folder. Only a regular file marks a version as
  // ready.
  fs::create_directories(root.path() / "dir-marker" / ".tervane-ready");
  set_mtime(root.path() / "dir-marker", 5000);

  auto found = util::find_ready_version_dir(fs::directory_iterator(root.path()), "self");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, root.path() / "newer");

  // The "older" folder contains just its marker file and no subfolders, so there is no candidate.
  auto none = util::find_ready_version_dir(fs::directory_iterator(root.path() / "older"), "self");
  EXPECT_FALSE(none);

  // A skipped folder is passed over, and the next newest is taken.
  auto spared = util::find_ready_version_dir(fs::directory_iterator(root.path()), "self",
                                             [&](const fs::path& p) { return p == root.path() / "newer"; });
  ASSERT_TRUE(spared);
  EXPECT_EQ(*spared, root.path() / "older");
}

TEST(FindReadyVersionDir, EntriesThatCannotBeReadAreSkipped) {
  TestDir root;
  fs::create_directories(root.path() / "ready");
  write(root.path() / "ready" / ".tervane-ready", "");
  set_mtime(root.path() / "ready", 1000);
  // Many of them, so that some are listed before the ready folder whatever the listing order.
  for (int i = 0; i < 12; ++i) {
    const auto n = std::to_string(i);
    // The target is relative and names the link itself, so following it never ends at a file.
    fs::create_symlink("loop" + n, root.path() / ("loop" + n));  // its marker: too many links
    fs::create_symlink(root.path() / "missing", root.path() / ("dangling" + n));
    write(root.path() / ("file" + n), "");  // its marker: not a folder
  }
  auto found = util::find_ready_version_dir(fs::directory_iterator(root.path()), "self");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, root.path() / "ready");
}

TEST(FindReadyVersionDir, OfEqualTimesTheOneListedLaterWins) {
  TestDir root;
  for (const char* name : {"a", "b", "c", "d"}) {
    fs::create_directories(root.path() / name);
    write(root.path() / name / ".tervane-ready", "");
    set_mtime(root.path() / name, 7000);
  }
  fs::path last_listed;
  // Leaves the last entry of the listing. The folder doesn't change before the next listing, so
  // the helper is expected to see the entries in the same order.
  for (const auto& e : fs::directory_iterator(root.path())) last_listed = e.path();
  auto found = util::find_ready_version_dir(fs::directory_iterator(root.path()), "none");
  ASSERT_TRUE(found);
  // All four times are equal, so this pins the tie rule: a later entry replaces an earlier one
  // with the same time.
  EXPECT_EQ(*found, last_listed);
}

TEST(MaskTokenArgs, EveryArgumentAfterDashTIsHidden) {
  // The value after each -t becomes "***" whatever its length, for repeated flags too. The final
  // -t has nothing after it and stays unchanged.
  EXPECT_EQ(util::mask_token_args({"qxrunner64.exe", "-t", "s3cr3t", "-u", "ann", "-t", "two words", "-t"}),
            (std::vector<std::string>{"qxrunner64.exe", "-t", "***", "-u", "ann", "-t", "***", "-t"}));
  // The flag must match exactly: neither "-tx" nor "-T" hides what follows.
  EXPECT_EQ(util::mask_token_args({"-tx", "-T", "y"}), (std::vector<std::string>{"-tx", "-T", "y"}));
}

}  // namespace
