// The process-wide limits hold as caps: at most 10 downloads reach the server at once, at most 32
// files are hashed at once. Work is held back at a gate until the cap is full and the rest waits.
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

class LimitCapTest : public BuildTest {};

// Thirty downloads meet ten permits, so 10 reach the server and 20 queue. The bundle count has to
// stay within the 32 default validation permits, because a bundle task holds one of those while it
// downloads; with more bundles that limit would hold some back before they queue here.
TEST_F(LimitCapTest, NoMoreThanTenDownloadsAtOnce) {
  constexpr std::size_t kBundles = 30;
  auto files = BuildFiles::generate(kBundles, 2048, false);
  BuildServer server(files);
  auto gate = server.server.make_gate();
  for (const auto& [name, content] : files.bundles) {
    server.override_file(name, [gate](std::size_t, const std::string& c) { return Reply::bytes(c).held_by(gate); });
  }
  auto version = make_manifest(files, server.asset_url());
  auto folder = dir.path() / "offline";
  fs::create_directories(folder);
  auto& limit = download_limit();
  // The limit is shared by the whole process, so the count proves nothing unless all permits are
  // free at the start.
  ASSERT_EQ(limit.available(), default_download_permits);

  auto done = boost::asio::co_spawn(rt.executor(), download_build(version, folder, nullptr), boost::asio::use_future);
  ASSERT_TRUE(server.server.wait_for_in_flight(10));
  // Once 20 tasks are queued, all 30 have asked for a permit. The in-flight count read next is
  // therefore the cap itself and not a sample taken while tasks were still starting.
  ASSERT_TRUE(eventually([&] { return limit.waiting() == kBundles - 10; })) << limit.waiting();
  EXPECT_EQ(server.server.in_flight(), 10u);
  EXPECT_EQ(server.server.max_in_flight(), 10u);
  gate->open();
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  auto r = done.get();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(server.server.max_in_flight(), 10u);
  EXPECT_EQ(server.total_gets(), kBundles);
  EXPECT_EQ(limit.available(), default_download_permits);
}

TEST_F(LimitCapTest, NoMoreThanThirtyTwoFilesHashedAtOnce) {
  constexpr std::size_t kBundles = 80;
  auto files = BuildFiles::generate(kBundles, 512, false);
  auto version = make_manifest(files, "https://127.0.0.1:1/unused");
  auto folder = dir.path() / "offline";
  write_offline_cache(folder, files);
  auto& limit = validation_limit();
  ASSERT_EQ(limit.available(), default_validation_permits);

  std::atomic<std::size_t> now{0}, most{0};
  core::OneTimeEvent gate;
  qxbuildtool::testing::set_fingerprint_seam(qxbuildtool::testing::FingerprintSeam{
      .before = [&](fs::path) -> core::Task<void> {
        auto n = ++now;
        // Raises the maximum without a lock. A failed exchange reloads m, so with n = 5 and m = 3,
        // if another thread stores 6 first, m becomes 6 and the loop ends without lowering it.
        for (auto m = most.load(); n > m && !most.compare_exchange_weak(m, n);) {
        }
        co_await gate.wait();
      },
      .after = [&](const fs::path&) { --now; }});

  auto done = boost::asio::co_spawn(rt.executor(), validate_compressed(version, folder, nullptr, false, false),
                                    boost::asio::use_future);
  // A soft expectation lets a timeout still reach the lines that open the gate and remove the
  // seam.
  bool full = eventually([&] { return now == 32 && limit.waiting() == kBundles - 32; });
  EXPECT_TRUE(full) << now << " hashing, " << limit.waiting() << " waiting";
  EXPECT_EQ(most.load(), 32u);
  gate.set();
  auto ready = done.wait_for(20s);
  // The seam's callbacks refer to locals of this test, so it is removed before the first assertion
  // that could return early.
  qxbuildtool::testing::set_fingerprint_seam(std::nullopt);
  ASSERT_EQ(ready, std::future_status::ready);
  auto r = done.get();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(most.load(), 32u);
  EXPECT_EQ(limit.available(), default_validation_permits);
}

}  // namespace
