/*
 * Follows validation results from the validator's callback through a ProgressChannel and a
 * ProgressEmitter to the event sink. Results enter the channel keyed by file path; a tick moves
 * them into the emitter's own map and emits that whole map as one JSON payload. A tick returns
 * true once send_end has been seen. The tests call tick by hand and so need no timer, except the
 * last, which runs the emitter's coroutine on a runtime and cancels it.
 */
#include "builds/progress.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "jobs_fixture.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/recording_sink.hpp"

namespace {

using buildstest::parse_progress;
using qxbuildtool::CacheProgressItem;
using qxbuildtool::ValidationError;

const core::Uuid kVersion = core::Uuid::parse("3c5e7a90-1b2d-4f6a-8c0e-9d7b5a3f1e2c").value();

TEST(SendCacheProgress, OnlyResultsBecomeItems) {
  struct Case {
    const char* what;
    qxbuildtool::ValidationEvent event;
    // The size is the one carried by Passed or Failed itself, so BadSize{7, 3} inside a Failed of
    // 7 gives 7. Each failure sets corrupt, and only Missing sets missing as well.
    std::optional<CacheProgressItem> item;
  } cases[] = {
      {"download progress", qxbuildtool::DownloadProgress{10, 20}, std::nullopt},
      {"checking", qxbuildtool::Checking{}, std::nullopt},
      {"passed", qxbuildtool::Passed{42}, CacheProgressItem{42, false, false}},
      {"missing", qxbuildtool::Failed{{ValidationError::Missing{}}, 7}, CacheProgressItem{7, true, true}},
      {"bad size", qxbuildtool::Failed{{ValidationError::BadSize{7, 3}}, 7}, CacheProgressItem{7, true, false}},
      {"bad hash", qxbuildtool::Failed{{ValidationError::BadHash{"a", "b"}}, 9}, CacheProgressItem{9, true, false}},
  };
  for (const auto& c : cases) {
    builds::ProgressChannel channel;
    builds::send_cache_progress(channel, "x/y", c.event);
    std::map<std::string, CacheProgressItem> items;
    // False because no end was sent; an event that yields no item must not look like the end
    // either.
    EXPECT_FALSE(channel.drain(items));
    if (c.item) {
      EXPECT_EQ(items, (std::map<std::string, CacheProgressItem>{{"x/y", *c.item}})) << c.what;
    } else {
      EXPECT_TRUE(items.empty()) << c.what;
    }
  }
}

TEST(ProgressEmitter, EveryTickCarriesTheWholeMapWithLatestStates) {
  auto channel = std::make_shared<builds::ProgressChannel>();
  builds::ProgressEmitter emitter(kVersion, true, channel);
  test_support::RecordingSink sink;
  auto callback = builds::progress_callback(channel);

  (*callback)(kVersion, "a.unity3d", qxbuildtool::Failed{{ValidationError::Missing{}}, 5});
  (*callback)(kVersion, "b.unity3d", qxbuildtool::Passed{6});
  EXPECT_FALSE(emitter.tick(sink));
  EXPECT_FALSE(emitter.tick(sink));  // nothing new: the same map again
  (*callback)(kVersion, "a.unity3d", qxbuildtool::Passed{5});  // repaired
  // The repaired state and the end now wait in the channel together, so the one tick that follows
  // has to deliver both.
  ASSERT_TRUE(channel->send_end());
  EXPECT_TRUE(emitter.tick(sink));

  auto events = sink.events();
  ASSERT_EQ(events.size(), 3u);
  // Compared as a whole string, which also fixes the order of the fields and of the items.
  EXPECT_EQ(events[0].payload,
            R"({"uuid":"3c5e7a90-1b2d-4f6a-8c0e-9d7b5a3f1e2c","offline":true,"items":{"a.unity3d":{"item_size":5,"corrupt":true,"missing":true},"b.unity3d":{"item_size":6,"corrupt":false,"missing":false}},"done":false})");
  EXPECT_EQ(events[1].payload, events[0].payload);
  auto last = parse_progress(events[2].payload);
  EXPECT_TRUE(last.done);
  // The later result for a.unity3d replaced the earlier one instead of adding a third item, and
  // b.unity3d is still sent although nothing new came for it.
  EXPECT_EQ(last.items.size(), 2u);
  EXPECT_EQ(last.items["a.unity3d"], std::make_tuple(std::uint64_t{5}, false, false));
}

TEST(ProgressEmitter, AFailedEmissionIsLoggedAndTheNextTickSendsEverything) {
  auto channel = std::make_shared<builds::ProgressChannel>();
  builds::ProgressEmitter emitter(kVersion, false, channel);
  test_support::RecordingSink sink;
  test_support::LogCapture log("gravlin::util");
  ASSERT_TRUE(channel->send("f/one", {1, false, false}));
  sink.fail_with("window gone");
  EXPECT_FALSE(emitter.tick(sink));
  EXPECT_EQ(log.count(spdlog::level::err, "Failed to emit cache progress event: window gone"), 1u);
  sink.fail_with(std::nullopt);
  // Nothing was sent to the channel since the failed tick, which had already taken f/one out of
  // it. The item can only come from the map that the emitter keeps.
  EXPECT_FALSE(emitter.tick(sink));
  ASSERT_EQ(sink.events().size(), 1u);
  EXPECT_EQ(parse_progress(sink.events()[0].payload).items.count("f/one"), 1u);
}

TEST(ProgressChannel, SendsFailOnceTheReceiverIsGone) {
  auto channel = std::make_shared<builds::ProgressChannel>();
  test_support::LogCapture log("gravlin::util");
  { builds::ProgressEmitter emitter(kVersion, true, channel); }
  // The emitter is destroyed at the end of its block, while the shared pointer here keeps the
  // channel itself alive.
  EXPECT_FALSE(channel->send("x", {}));
  EXPECT_FALSE(channel->send_end());
  builds::send_cache_progress(*channel, "x", qxbuildtool::Passed{1});
  // The two direct sends report failure by their result alone; the single log line comes from
  // send_cache_progress, which returns nothing to its caller here.
  EXPECT_EQ(log.count(spdlog::level::err, "Failed to send cache progress event: the progress receiver is gone"), 1u);
}

TEST(RunCacheProgressEmitter, ACancelledEmitterStillSendsOneLastEvent) {
  core::Runtime rt(1);
  test_support::RecordingSink sink;
  auto channel = std::make_shared<builds::ProgressChannel>();
  // Waiting in the channel before the emitter starts, so the last event has something to carry.
  ASSERT_TRUE(channel->send("main.unity3d", {3, false, false}));
  boost::asio::cancellation_signal stop;
  auto done = boost::asio::co_spawn(
      rt.executor(), builds::run_cache_progress_emitter(true, sink, channel, kVersion, std::chrono::hours(1)),
      boost::asio::bind_cancellation_slot(stop.slot(), boost::asio::use_future));
  // A cancellation_signal is not thread-safe, so it is emitted on the executor that runs the
  // coroutine and not on the test's thread.
  boost::asio::post(rt.executor(), [&] { stop.emit(boost::asio::cancellation_type::terminal); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto events = sink.events();
  // With an interval of one hour no regular tick falls within the 10-second wait, so a single
  // event is expected, from the cancellation.
  ASSERT_EQ(events.size(), 1u);
  auto last = parse_progress(events[0].payload);
  // Set although send_end was never called: cancelling also ends the progress for whoever listens.
  EXPECT_TRUE(last.done);
  EXPECT_EQ(last.items.size(), 1u);
}

}  // namespace
