// Setting the limits is once per process, so these tests run in a process of their own, in order.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "qxbuildtool/build.hpp"
#include "qxbuildtool/limits.hpp"
#include "qxbuildtool/testing.hpp"
#include "test_support/build_fixture.hpp"

namespace {

using namespace qxbuildtool;
using namespace qxtest;
using test_support::Reply;
using namespace std::chrono_literals;

// The limits of this process, as the first test sets them (a test run alone sets them itself).
constexpr std::size_t kChecks = 2;
constexpr std::size_t kDownloads = 3;

void ensure_limits() {
  (void)set_validation_limit(kChecks);
  (void)set_download_limit(kDownloads);
  ASSERT_EQ(validation_limit().available(), kChecks);
  ASSERT_EQ(download_limit().available(), kDownloads);
}

class LimitsTest : public BuildTest {};

TEST_F(LimitsTest, EachLimitIsSetOnceAndTheFirstValueHolds) {
  // Before anything is set, work draws on the built-in defaults.
  EXPECT_EQ(validation_limit().available(), 32u);
  EXPECT_EQ(download_limit().available(), 10u);

  ASSERT_TRUE(set_validation_limit(2));
  auto again = set_validation_limit(5);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "Limit already set");
  EXPECT_EQ(validation_limit().available(), 2u);
  // The other limit is independent: still unset, then set once.
  EXPECT_EQ(download_limit().available(), 10u);
  ASSERT_TRUE(set_download_limit(3));
  auto twice = set_download_limit(10);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "Limit already set");
  EXPECT_EQ(download_limit().available(), 3u);
}

TEST_F(LimitsTest, ConcurrentSettersStoreExactlyOneValue) {
  ensure_limits();
  // A crowd of late setters all fail and change nothing.
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (set_validation_limit(100 + i)) ++ok;
      if (set_download_limit(100 + i)) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 0);
  EXPECT_EQ(validation_limit().available(), 2u);
  EXPECT_EQ(download_limit().available(), 3u);
}

TEST_F(LimitsTest, TheSetLimitsAreTheCapsInForce) {
  ensure_limits();
  constexpr std::size_t kBundles = 8;
  auto files = BuildFiles::generate(kBundles, 1024, false);
  BuildServer server(files);
  auto version = make_manifest(files, server.asset_url());
  auto folder = dir.path() / "offline";
  fs::create_directories(folder);
  auto gate = server.server.make_gate();
  for (const auto& [name, content] : files.bundles) {
    server.override_file(name, [gate](std::size_t, const std::string& c) { return Reply::bytes(c).held_by(gate); });
  }
  std::atomic<std::size_t> hashing{0}, most_hashing{0};
  qxbuildtool::testing::set_fingerprint_seam(qxbuildtool::testing::FingerprintSeam{
      .before = [&](fs::path) -> core::Task<void> {
        auto n = ++hashing;
        for (auto m = most_hashing.load(); n > m && !most_hashing.compare_exchange_weak(m, n);) {
        }
        co_return;
      },
      .after = [&](const fs::path&) { --hashing; }});

  auto done = boost::asio::co_spawn(rt.executor(), download_build(version, folder, nullptr), boost::asio::use_future);
  // Two bundle tasks hold the two check permits and both wait at the server; the other six wait
  // for a check permit, so the download cap of 3 is never reached.
  ASSERT_TRUE(server.server.wait_for_in_flight(2));
  ASSERT_TRUE(eventually([&] { return validation_limit().waiting() == kBundles - 2; }));
  EXPECT_EQ(server.server.max_in_flight(), 2u);
  gate->open();
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  qxbuildtool::testing::set_fingerprint_seam(std::nullopt);
  auto r = done.get();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(server.server.max_in_flight(), 2u);
  EXPECT_LE(most_hashing.load(), 2u);
  EXPECT_EQ(validation_limit().available(), 2u);
  EXPECT_EQ(download_limit().available(), 3u);
}

TEST_F(LimitsTest, DownloadsWaitForTheSetDownloadLimit) {
  ensure_limits();
  // Main file downloads run outside the check limit: several builds at once meet the download cap.
  constexpr std::size_t kBuilds = 6;
  std::vector<BuildFiles> builds;
  for (std::size_t i = 0; i < kBuilds; ++i) builds.push_back(BuildFiles::generate(0, 1024, true));
  test_support::HttpsServer server;
  auto gate = server.make_gate();
  std::vector<Version> versions;
  for (std::size_t i = 0; i < kBuilds; ++i) {
    auto path = "/b" + std::to_string(i) + "/main.unity3d";
    server.route("GET", path, Reply::bytes(*builds[i].main).held_by(gate));
    versions.push_back(make_manifest(builds[i], server.url("/b" + std::to_string(i))));
  }
  std::vector<std::future<core::Status>> jobs;
  for (std::size_t i = 0; i < kBuilds; ++i) {
    auto folder = dir.path() / std::to_string(i);
    fs::create_directories(folder);
    jobs.push_back(boost::asio::co_spawn(rt.executor(), download_build(versions[i], folder, nullptr),
                                         boost::asio::use_future));
  }
  ASSERT_TRUE(server.wait_for_in_flight(3));
  ASSERT_TRUE(eventually([&] { return download_limit().waiting() == kBuilds - 3; }));
  EXPECT_EQ(server.max_in_flight(), 3u);
  gate->open();
  for (auto& j : jobs) {
    ASSERT_EQ(j.wait_for(20s), std::future_status::ready);
    auto r = j.get();
    EXPECT_TRUE(r) << r.error().message;
  }
  EXPECT_EQ(server.max_in_flight(), 3u);
}

}  // namespace
