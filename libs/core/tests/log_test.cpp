/*
 * Drives the process-wide log set-up against temporary directories and checks what reaches the
 * file and standard output. Most cases hold a FileLog in an inner block: it sends records to a
 * file under a frozen clock, and its end closes the file, after which the text is read back. The
 * rotation cases prepare files of chosen sizes around the 40000-byte limit before the log opens,
 * then predict the names, sizes and number of files left. Since the set-up is global, a case has
 * to undo its own before the next one runs.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "core/file_write.hpp"
#include "core/rotating_file_sink.hpp"
#include "test_support/test_dir.hpp"

namespace fs = std::filesystem;
using core::log::FileConfig;
using core::log::RotatingFileSink;

namespace {

constexpr const char* product = "Tervane Launcher";

// A fixed local time, so rotated names can be predicted.
std::chrono::system_clock::time_point at(int y, int mo, int d, int h, int mi, int s) {
  // std::tm counts years from 1900 and months from 0, so 2025-01-31 is stored as 125, 0, 31.
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // A negative value makes mktime work out whether daylight saving time applies; 0 would shift
  // summer times by an hour where it does.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Sends log output to a file in dir for as long as the object lives. Standard output is switched
// off meanwhile and back on at the end, so a test that checks both outputs at once can't use it.
struct FileLog {
  explicit FileLog(const fs::path& dir, std::chrono::system_clock::time_point now) {
    core::log::set_stdout_enabled(false);
    FileConfig c;
    c.dir = dir;
    c.product_name = product;
    // Captured by value: the configuration may call this after the constructor's parameter is
    // gone.
    c.now = [now] { return now; };
    core::log::configure_file(c);
  }
  ~FileLog() {
    core::log::close_file();
    core::log::set_stdout_enabled(true);
  }
};

std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(out.begin(), out.end());
  return out;
}

// constinit demands initialisation at compile time, so the target can be used before any dynamic
// initialiser has run.
constinit core::log::Target kEarlyLog{"gravlin::early"};

}  // namespace

TEST(LogFormat, LineHasDateTimeLevelTargetAndMessage) {
  TestDir dir;
  {
    FileLog log(dir.path(), at(2025, 1, 31, 9, 5, 7));
    auto logger = core::log::get("gravlin::state");
    logger->info("hello {}", 1);
    logger->warn("w");
    logger->error("e");
    logger->debug("d");
    logger->trace("never in the file");
  }
  auto text = core::read_file(dir.path() / "Tervane Launcher.log").value();
  // Group 1 is the level and group 2 the message. TRACE is left out on purpose, so a trace record
  // in the file would fail the match below.
  std::regex line(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[(INFO|WARN|ERROR|DEBUG)\]\[gravlin::state\] (.*))");
  std::vector<std::string> levels, messages;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    levels.push_back(m[1]);
    messages.push_back(m[2]);
  }
  EXPECT_EQ(levels, (std::vector<std::string>{"INFO", "WARN", "ERROR", "DEBUG"}));
  EXPECT_EQ(messages, (std::vector<std::string>{"hello 1", "w", "e", "d"}));
}

TEST(LogFormat, TraceGoesToStandardOutputOnlyDebugToBoth) {
  TestDir dir;
  // Capturing starts before the log is configured, and standard output stays enabled, which is why
  // FileLog isn't used here.
  testing::internal::CaptureStdout();
  {
    FileConfig c;
    c.dir = dir.path();
    c.product_name = product;
    core::log::configure_file(c);
    auto logger = core::log::get("gravlin");
    logger->trace("trace-record");
    logger->debug("debug-record");
    core::log::close_file();
  }
  std::string out = testing::internal::GetCapturedStdout();
  auto file = core::read_file(dir.path() / "Tervane Launcher.log").value();
  EXPECT_NE(out.find("[TRACE][gravlin] trace-record"), std::string::npos) << out;
  EXPECT_NE(out.find("[DEBUG][gravlin] debug-record"), std::string::npos) << out;
  EXPECT_EQ(file.find("trace-record"), std::string::npos);
  EXPECT_NE(file.find("[DEBUG][gravlin] debug-record\n"), std::string::npos);
}

TEST(LogRotation, LinePastTheLimitStartsADatedFileAndClashesGetCounters) {
  TestDir dir;
  auto current = dir.path() / "Tervane Launcher.log";
  // 39990 bytes leave room for 10 more, less than the date field of a record takes, so the first
  // record must rotate the file.
  ASSERT_TRUE(core::write_file_atomic(current, std::string(39990, 'x')));
  {
    FileLog log(dir.path(), at(2025, 1, 31, 9, 5, 7));
    auto logger = core::log::get("gravlin");
    logger->info("this line takes the file past 40000 bytes");
    // Fill the new file to the edge and rotate again within the same second.
    auto size_now = fs::file_size(current);
    // Around the message come 38 bytes of prefix, from the date to the space after [gravlin], and
    // a line break. The first record takes 80 bytes, so this message has 39880 and the file ends
    // at 39999: still within the limit, with no room for another record.
    logger->info("{}", std::string(40000 - size_now - 40, 'y'));
    logger->info("second rotation in the same second");
  }
  // The second rotation finds its dated name taken and adds _1. In byte order a dot sorts before
  // an underscore, which gives this sequence.
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"Tervane Launcher.log",
                                                         "Tervane Launcher_2025-01-31_09-05-07.log",
                                                         "Tervane Launcher_2025-01-31_09-05-07_1.log"}));
  // The size is unchanged because rotation comes before the write: the record that didn't fit went
  // whole into the new file.
  EXPECT_EQ(fs::file_size(dir.path() / "Tervane Launcher_2025-01-31_09-05-07.log"), 39990u);
  auto text = core::read_file(current).value();
  EXPECT_NE(text.find("second rotation in the same second"), std::string::npos);
}

TEST(LogRotation, ManyRotationsKeepFiveAndStartUpRotatesAndPrunes) {
  TestDir dir;
  auto current = dir.path() / "Tervane Launcher.log";
  // Seven old rotated files and an oversized current file from an earlier run.
  for (int i = 0; i < 7; ++i)
    ASSERT_TRUE(core::write_file_atomic(dir.path() / fmt::format("Tervane Launcher_2024-05-0{}_10-00-00.log", i + 1), "old"));
  ASSERT_TRUE(core::write_file_atomic(dir.path() / "unrelated.log", "keep me"));
  ASSERT_TRUE(core::write_file_atomic(current, std::string(40000, 'z')));
  {
    FileLog log(dir.path(), at(2025, 3, 1, 12, 0, 0));
    EXPECT_EQ(fs::file_size(current), 0u) << "an oversized file is rotated at start-up";
    auto rotated = RotatingFileSink::rotated_files(dir.path(), product);
    // Seven old files and the one just rotated make eight. The three oldest, 1 to 3 May, are
    // removed, so the list runs from 4 May to the new file, oldest first.
    ASSERT_EQ(rotated.size(), 5u);
    EXPECT_EQ(rotated.back().filename(), "Tervane Launcher_2025-03-01_12-00-00.log");
    EXPECT_EQ(rotated.front().filename(), "Tervane Launcher_2024-05-04_10-00-00.log");
    auto logger = core::log::get("gravlin");
    // Two such records exceed 40000 bytes, so each one after the first rotates the file. That
    // gives 29 rotations, enough to push out the files from 2024.
    for (int i = 0; i < 30; ++i) logger->info("{}", std::string(20000, 'a'));
  }
  auto rotated = RotatingFileSink::rotated_files(dir.path(), product);
  EXPECT_EQ(rotated.size(), 5u);
  for (auto& r : rotated) EXPECT_TRUE(r.filename().string().starts_with("Tervane Launcher_2025-03-01_12-00-00"));
  EXPECT_TRUE(fs::exists(dir.path() / "unrelated.log"));
  EXPECT_TRUE(fs::exists(current));
  EXPECT_LE(fs::file_size(current), 40000u);
}

TEST(LogTarget, IsTheTargetsLoggerAndWritesToAFileConfiguredAfterItsFirstUse) {
  TestDir dir;
  testing::internal::CaptureStdout();
  kEarlyLog->info("before the file");
  // Compares addresses: the target must hand out the registered logger itself, not a second one of
  // the same name.
  EXPECT_EQ(&*kEarlyLog, core::log::get("gravlin::early").get());
  {
    FileLog log(dir.path(), at(2025, 1, 31, 9, 5, 7));
    // FileLog has switched standard output off, so this record goes to the file, while the earlier
    // one went to standard output.
    kEarlyLog->info("after the file");
  }
  std::string out = testing::internal::GetCapturedStdout();
  auto file = core::read_file(dir.path() / "Tervane Launcher.log").value();
  EXPECT_NE(out.find("[INFO][gravlin::early] before the file"), std::string::npos) << out;
  EXPECT_EQ(file.find("before the file"), std::string::npos);
  EXPECT_NE(file.find("[INFO][gravlin::early] after the file\n"), std::string::npos) << file;
}
