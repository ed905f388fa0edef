/*
 * Builds real folders in a test directory, packs them and inspects the result with the external
 * zipinfo and unzip programs, so the archives are judged by other code than wrote them. The
 * fixture supplies the paths and a fixed time, which makes names and stamps predictable. Expected
 * entries are listed from the file system in its own order, as the package promises no sorting.
 * Further tests cover masking, name clashes, growing logs, pipes in place of files, and the
 * command's replies.
 */
#include "diagnostics/log_package.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <optional>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/file_write.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/run_here.hpp"
#include "test_support/test_dir.hpp"

namespace fs = std::filesystem;

namespace {

// The exit code stays -1 when the program could not be started or did not exit normally.
struct Command {
  int rc = -1;
  std::string out;
};

// Error output is merged into `out`, so a failed check can print what the tool complained about.
Command run(const std::string& cmd) {
  Command r;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // pclose gives a wait status, from which the exit code has to be taken out.
  const int status = pclose(p);
  r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Quotes for the shell, which keeps blanks in names together; a name holding a single quote would
// break it.
std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// One entry as zipinfo -v describes it.
struct ZipEntry {
  std::string name, method, subtype, security, modified;
  std::uint64_t compressed = 0, size = 0;
};

// The two blanks before the label matter: without them "compressed size" would also match inside
// "uncompressed size". They and the colon are the 3 added to the label's length. A missing label
// gives an empty text.
std::string field(const std::string& block, const std::string& label) {
  auto at = block.find("  " + label + ":");
  if (at == std::string::npos) return "";
  auto start = block.find_first_not_of(' ', at + label.size() + 3);
  return block.substr(start, block.find('\n', start) - start);
}

// Cuts the output into blocks, each from one marker up to the next or the end, and reads one entry
// from each.
std::vector<ZipEntry> zipinfo(const fs::path& zip) {
  const Command r = run(std::string(ZIPINFO_PROGRAM) + " -v " + quote(zip));
  std::vector<ZipEntry> out;
  const std::string marker = "Central directory entry #";
  for (auto at = r.out.find(marker); at != std::string::npos;) {
    auto next = r.out.find(marker, at + 1);
    const std::string block = r.out.substr(at, next == std::string::npos ? std::string::npos : next - at);
    ZipEntry e;
    // The name stands on its own line after a dashed rule and an empty line; 7 is the length of
    // the text searched for.
    auto name_at = block.find("---\n\n  ") + 7;
    e.name = block.substr(name_at, block.find('\n', name_at) - name_at);
    e.method = field(block, "compression method");
    e.subtype = field(block, "compression sub-type (deflation)");
    e.security = field(block, "file security status");
    e.modified = field(block, "file last modified on (DOS date/time)");
    // stoull reads the leading digits and ignores what follows, but throws on an empty field, so a
    // changed output format fails the test loudly.
    e.compressed = std::stoull(field(block, "compressed size"));
    e.size = std::stoull(field(block, "uncompressed size"));
    out.push_back(e);
    at = next;
  }
  return out;
}

std::vector<std::string> names(const std::vector<ZipEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// With -p unzip prints only the entry's content, so the result can be compared byte for byte.
std::string unzip_entry(const fs::path& zip, const std::string& name) {
  return run(std::string(UNZIP_PROGRAM) + " -p " + quote(zip) + " " + quote(name)).out;
}

// Records a failure along with unzip's output and also answers false, so a caller can stop before
// reading entries from a broken archive.
bool archive_ok(const fs::path& zip) {
  const Command r = run(std::string(UNZIP_PROGRAM) + " -t " + quote(zip));
  EXPECT_EQ(r.rc, 0) << r.out;
  return r.rc == 0 && r.out.find("No errors detected") != std::string::npos;
}

// The size zlib's raw Deflate gives at level 6 with the usual window and memory settings.
std::uint64_t deflate6_size(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives room for the worst case, which lets the single Z_FINISH call below complete
  // the stream.
  std::string out(deflateBound(&z, data.size()), '\0');
  // zlib declares its input pointer without const but doesn't write through it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  const std::uint64_t n = z.total_out;
  deflateEnd(&z);
  return n;
}

// Makes the parent folders and replaces an existing file, so a second call changes the content.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The entries of a folder in the order the system lists them, keeping those the filter takes.
template <class F>
std::vector<std::string> listed(const fs::path& dir, const std::string& prefix, F keep) {
  // Left unsorted, because the order itself is compared with the archive's.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (keep(e.path())) out.push_back(prefix + e.path().filename().string());
  return out;
}

// The constructor only sets paths. No source or package folder is made there, so each test starts
// with missing folders and creates what it needs.
class LogPackage : public ::testing::Test {
 protected:
  LogPackage() {
    sources.app_data_dir = dir.path() / "roaming";
    sources.launcher_logs_dir = dir.path() / "roaming" / "logs";
    sources.log_packages_dir = dir.path() / "local" / "log_packages";
    sources.unity_logs_dir = dir.path() / "local" / "unity_logs";
  }

  // A failure is recorded without ending the test, and an empty path is returned.
  fs::path package(std::chrono::system_clock::time_point at) {
    auto p = diagnostics::write_log_package(sources, at);
    EXPECT_TRUE(p) << (p ? "" : p.error().message);
    return p ? *p : fs::path();
  }

  TestDir dir;
  diagnostics::LogSources sources;
  // 2026-03-04 05:06:08 UTC; an even second, which the archive's time format can hold.
  const std::chrono::system_clock::time_point when = std::chrono::system_clock::from_time_t(1772600768);
};

// Sets entries that belong in the package beside near misses for each rule, then compares the full
// list of names, so an extra entry fails as surely as a missing one.
TEST_F(LogPackage, TheThreeGroupsInOrderWithTheirExclusions) {
  const auto logs = sources.launcher_logs_dir;
  write(logs / "Tervane Launcher.log", std::string(5000, 'a') + "\n");
  write(logs / "Tervane Launcher_2026-03-01.log", "older\n");
  write(logs / "X.LOG", "capital extension\n");
  write(logs / "noext", "no extension\n");
  write(logs / "notes.log.txt", "other extension\n");
  // A folder whose name ends in ".log" passes the extension test and must be refused by its type.
  write(logs / "folder.log" / "inside.log", "in a folder\n");
  // A link to a file counts as a regular file and is packed under the link's own name.
  fs::create_symlink(logs / "Tervane Launcher_2026-03-01.log", logs / "link.log");
  const auto unity = sources.unity_logs_dir;
  write(unity / "launch-1" / "Player.log", "game log\n");
  write(unity / "launch-1" / "runner.txt", "runner log\n");
  write(unity / "launch-1" / "nested" / "deep.log", "too deep\n");
  write(unity / "launch-2" / "Player.log", "second launch\n");
  write(unity / "stray.log", "directly in the folder\n");
  fs::create_symlink(unity / "launch-2", unity / "launch-link");  // a link to a folder counts
  write(sources.app_data_dir / "config.json", "{\"launcher\":{}}");
  fs::create_directories(sources.app_data_dir / "launch_profiles.json");  // a folder of that name
  write(sources.app_data_dir / "player_prefs.upp", "prefs");
  // This file and servers.json lie beside the packed state files but are not on the fixed list, so
  // they must not appear.
  write(sources.app_data_dir / "tokens.json", "{\"tokens\":{\"x\":\"secret\"}}");
  write(sources.app_data_dir / "servers.json", "{}");

  const fs::path zip = package(when);
  EXPECT_EQ(zip, sources.log_packages_dir / "logs_1772600768.zip");
  ASSERT_TRUE(archive_ok(zip));

  std::vector<std::string> expected = listed(logs, "", [](const fs::path& p) {
    return fs::is_regular_file(p) && p.extension() == ".log";
  });
  // The launch folders are walked in listing order too, since the archive keeps each folder's
  // files together.
  for (const auto& launch : fs::directory_iterator(unity)) {
    if (!launch.is_directory()) continue;
    auto files = listed(launch.path(), launch.path().filename().string() + "/",
                        [](const fs::path& p) { return fs::is_regular_file(p); });
    expected.insert(expected.end(), files.begin(), files.end());
  }
  expected.push_back("config.json");
  expected.push_back("player_prefs.upp");
  // launch-1 gives two files, launch-2 one and the link to it one more. The count guards against a
  // listing helper that finds too little and would make the comparison below weak.
  ASSERT_EQ(expected.size(), 9u);  // 3 launcher logs (one a link), 4 launch files, 2 state files

  const auto entries = zipinfo(zip);
  EXPECT_EQ(names(entries), expected);
  for (const auto& e : entries) {
    EXPECT_EQ(e.method, "deflated") << e.name;
    EXPECT_EQ(e.subtype, "normal") << e.name;  // level 6
    EXPECT_EQ(e.security, "not encrypted") << e.name;
    EXPECT_EQ(e.modified, "2026 Mar 4 05:06:08") << e.name;
    const std::string content = unzip_entry(zip, e.name);
    EXPECT_EQ(e.size, content.size()) << e.name;
    // The "normal" sub-type covers several levels, so the compressed size is compared with zlib's
    // own at level 6.
    EXPECT_EQ(e.compressed, deflate6_size(content)) << e.name;
  }
  EXPECT_EQ(unzip_entry(zip, "launch-1/runner.txt"), "runner log\n");
  // The entry holds the content of the link's target, not the link.
  EXPECT_EQ(unzip_entry(zip, "link.log"), "older\n");
  EXPECT_EQ(unzip_entry(zip, "launch-link/Player.log"), "second launch\n");
  EXPECT_EQ(unzip_entry(zip, "Tervane Launcher.log"), std::string(5000, 'a') + "\n");
}

// The archive format stores no zone, so a local time would slip in unnoticed on a machine that
// runs in UTC.
TEST_F(LogPackage, TimesAreUtcWhateverTheLocalZone) {
  const char* old = std::getenv("TZ");
  // Copied, because the setenv below may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  // POSIX zone texts count westward, so -5 means five hours ahead of UTC; a local stamp would read
  // 10:06:08.
  setenv("TZ", "XYZ-5", 1);
  tzset();
  write(sources.app_data_dir / "config.json", "{}");
  const fs::path zip = package(when);
  // The zone is put back before the assertions, so a failing one can't leave it changed for later
  // tests.
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  auto entries = zipinfo(zip);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].modified, "2026 Mar 4 05:06:08");
}

TEST_F(LogPackage, NothingToPackGivesAValidEmptyArchive) {
  const fs::path zip = package(when);  // no source folder exists
  // zipinfo is run directly because the wording of its summary is checked, not its entries.
  const Command r = run(std::string(ZIPINFO_PROGRAM) + " -v " + quote(zip));
  EXPECT_NE(r.out.find("central directory contains 0 entries"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Empty zipfile."), std::string::npos) << r.out;
  EXPECT_EQ(fs::file_size(zip), 22u);  // just the end record
  fs::create_directories(sources.launcher_logs_dir);
  fs::create_directories(sources.unity_logs_dir / "launch-1");
  // Source folders that exist but hold no files give an empty archive as well. The time is the
  // same, so this is a second file beside the first.
  EXPECT_TRUE(zipinfo(package(when)).empty());
}

TEST_F(LogPackage, CookiesInPerLaunchLogsAreMasked) {
  // The same flag in a launcher log must come through unchanged, as only per-launch logs are
  // masked.
  write(sources.launcher_logs_dir / "Tervane Launcher.log", "launcher -t stays\n");
  write(sources.unity_logs_dir / "launch-1" / "runner.log",
        "Running qxrunner64.exe -t c00kie=abc -u ann\nagain -t \"quoted cookie\" end\n");
  const fs::path zip = package(when);
  ASSERT_TRUE(archive_ok(zip));
  // The quoted value disappears together with its quotes and the blank inside it, and the text
  // after each value survives.
  EXPECT_EQ(unzip_entry(zip, "launch-1/runner.log"), "Running qxrunner64.exe -t *** -u ann\nagain -t *** end\n");
  EXPECT_EQ(unzip_entry(zip, "Tervane Launcher.log"), "launcher -t stays\n");
}

// The times differ by less than a second, so all three ask for the same name; the contents show
// that the earlier archive was left as it was.
TEST_F(LogPackage, TwoPackagesInOneSecondKeepBoth) {
  write(sources.app_data_dir / "config.json", "first");
  const fs::path first = package(when);
  write(sources.app_data_dir / "config.json", "second");
  const fs::path second = package(when + std::chrono::milliseconds(400));
  const fs::path third = package(when + std::chrono::milliseconds(900));
  EXPECT_EQ(first.filename(), "logs_1772600768.zip");
  EXPECT_EQ(second.filename(), "logs_1772600768_2.zip");
  EXPECT_EQ(third.filename(), "logs_1772600768_3.zip");
  ASSERT_TRUE(archive_ok(first));
  ASSERT_TRUE(archive_ok(second));
  EXPECT_EQ(unzip_entry(first, "config.json"), "first");
  EXPECT_EQ(unzip_entry(second, "config.json"), "second");
}

TEST_F(LogPackage, ALogAppendedToWhilePackingStaysValid) {
  const fs::path log = sources.launcher_logs_dir / "Tervane Launcher.log";
  // 1 MiB takes at least 16 fills of the copy buffer, which leaves time for the log to grow during
  // a copy.
  write(log, std::string(1 << 20, 'x'));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Opened for appending, so the bytes already written never change and each packed entry must
    // be a prefix of the final log.
    std::ofstream out(log, std::ios::app);
    for (int i = 0; !done; ++i) out << "line " << i << "\n" << std::flush;
  });
  std::vector<fs::path> zips;
  for (int i = 0; i < 5; ++i) zips.push_back(package(when));
  done = true;
  // The final text is read only after the thread has ended; otherwise it could miss bytes that are
  // still being written.
  writer.join();
  const std::string final_text = core::read_file(log).value();
  for (const auto& zip : zips) {
    ASSERT_TRUE(archive_ok(zip));
    const std::string packed = unzip_entry(zip, "Tervane Launcher.log");
    EXPECT_GE(packed.size(), std::size_t{1} << 20);
    EXPECT_EQ(final_text.compare(0, packed.size(), packed), 0) << "the entry is what was written when its turn came";
  }
}

// A source is opened without waiting, and read only when the opened descriptor is a regular file:
// a pipe that took a log's place after the listing can't hold the package up.
TEST_F(LogPackage, OnlyARegularFileIsOpenedForReading) {
  const fs::path file = dir.path() / "a.log", pipe = dir.path() / "pipe.log", folder = dir.path() / "folder.log";
  write(file, "twelve bytes");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_directories(folder);
  struct Row {
    fs::path path;
    std::optional<std::string> open_error;  // the open itself fails
    std::optional<std::string> kind_error;
    std::uint64_t size = 0;
  } rows[] = {
      {file, std::nullopt, std::nullopt, 12},
      {pipe, std::nullopt, "not a regular file"},
      {folder, std::nullopt, "not a regular file"},
      {dir.path() / "missing.log", "No such file or directory (os error 2)", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path.string());
    // Run on another thread so that a blocking open shows up as a timeout and not as a hung test.
    auto opening = std::async(std::launch::async, [&] { return diagnostics::detail::open_regular_file(row.path); });
    const bool prompt = opening.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(prompt) << "the open waited";
    if (!prompt) {
      // Lets a blocked open of the pipe go, so the test ends.
      const int w = ::open(row.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (w >= 0) ::close(w);
    }
    // The outcome is fetched only after the pipe was given a writer if it needed one, since get
    // would wait for a blocked open.
    auto opened = opening.get();
    if (row.open_error) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().message, *row.open_error);
      continue;
    }
    ASSERT_TRUE(opened) << opened.error().message;
    // The descriptor is open even for a refused pipe or folder, so these rows have to close it
    // too.
    EXPECT_GE(opened->fd, 0);
    EXPECT_EQ(opened->kind_error ? std::optional(opened->kind_error->message) : std::nullopt, row.kind_error);
    // Refused sources report 0, the default in their rows.
    EXPECT_EQ(opened->size, row.size);
    ::close(opened->fd);
  }
}

TEST_F(LogPackage, AFolderThatCanNotBeMadeIsAnError) {
  // A regular file takes the place of the package folder's parent, so neither the lookup nor the
  // creation can succeed.
  write(dir.path() / "local", "a file where the folder should be");
  auto p = diagnostics::write_log_package(sources, when);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message, "Not a directory (os error 20)");
  // The file in the way must survive the failed attempt.
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "local"));
}

TEST_F(LogPackage, TheCommandRepliesNullWhenShownElseThePath) {
  test_support::LogCapture log("gravlin");
  write(sources.app_data_dir / "config.json", "{}");
  std::vector<fs::path> revealed;
  // The callback records its paths, which shows that it was asked once and that the archive was
  // already complete by then.
  auto shown = test_support::run_here(diagnostics::create_log_package(sources, [&](const fs::path& p) -> core::Status {
    revealed.push_back(p);
    return {};
  }));
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, std::nullopt);
  ASSERT_EQ(revealed.size(), 1u);
  EXPECT_TRUE(archive_ok(revealed[0]));
  EXPECT_EQ(log.count(spdlog::level::debug, "create_log_package"), 1u);

  // A failing callback is no failure of the command: the outer result holds a value, and the
  // optional inside it holds the path.
  auto not_shown = test_support::run_here(diagnostics::create_log_package(
      sources, [](const fs::path&) -> core::Status { return core::fail("no file manager"); }));
  ASSERT_TRUE(not_shown);
  ASSERT_TRUE(*not_shown);
  EXPECT_TRUE(fs::is_regular_file(**not_shown));
  EXPECT_EQ(fs::path(**not_shown).parent_path(), sources.log_packages_dir);

  fs::remove_all(dir.path() / "local");
  write(dir.path() / "local", "in the way");
  // The empty callback doesn't matter here: packing fails first, and its error is passed on.
  auto failed = test_support::run_here(diagnostics::create_log_package(sources, {}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Not a directory (os error 20)");
}

}  // namespace
