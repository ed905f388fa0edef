// Transfers that stall or break: they fail within the stall limit and give their permit back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qxbuildtool/build.hpp"
#include "qxbuildtool/limits.hpp"
#include "test_support/build_fixture.hpp"
#include "test_support/log_capture.hpp"

namespace {

using namespace qxbuildtool;
using namespace qxtest;
using test_support::Reply;
using ::testing::HasSubstr;

class StallTest : public BuildTest {
 protected:
  StallTest() { use_test_download_client(std::chrono::milliseconds(300)); }
  ~StallTest() override { use_test_download_client(); }
};

TEST_F(StallTest, AStalledTransferFailsAndReleasesItsPermit) {
  auto files = BuildFiles::generate(3, 64 * 1024);
  BuildServer server(files);
  auto version = make_manifest(files, server.asset_url());
  const auto stalled = files.bundles.begin()->first;
  // Half the body, then silence; and a server that never answers at all.
  server.override_file(stalled, [](std::size_t n, const std::string& c) {
    return n % 2 == 0 ? Reply::bytes(c).stalled_after(c.size() / 2) : Reply::stall();
  });
  test_support::LogCapture log("qxbuildtool");
  auto folder = dir.path() / "offline";
  fs::create_directories(folder);
  auto& limit = download_limit();
  const auto available = limit.available();

  auto r = run(download_build(version, folder, nullptr));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            fmt::format("Failed to download {} after 5 attempts: File missing", (folder / stalled).string()));
  EXPECT_EQ(server.gets(stalled), 5u);
  std::size_t stalls = 0;
  for (const auto& rec : log.records()) {
    if (rec.message.find("no data received for 300 ms") != std::string::npos) ++stalls;
  }
  EXPECT_EQ(stalls, 5u);
  // Every permit is back, and the other files arrived whole.
  EXPECT_EQ(limit.available(), available);
  EXPECT_EQ(limit.waiting(), 0u);
  for (const auto& [name, content] : files.bundles) {
    if (name != stalled) {
      EXPECT_EQ(read_bytes(folder / name), content);
    }
  }
  EXPECT_FALSE(fs::exists(folder / stalled));
  EXPECT_EQ(list_files(folder).size(), files.bundles.size());  // main + the two others, no leftovers
}

}  // namespace
