/*
 * Runs the validate and download commands against real folders and a local HTTPS server, and
 * checks replies, progress events, error notices, logs and what is left on disk. A command replies
 * once its job is started, so the tests read the reply first and then wait for the job's last
 * event. Pipes in place of files and gated server replies hold a job at a known point, which makes
 * overlaps between jobs repeatable. The fixture's sink, job sets and permits show what each job
 * did and whether it gave everything back.
 */
#include "builds/cache_jobs.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "builds/commands.hpp"
#include "jobs_fixture.hpp"
#include "test_support/log_capture.hpp"

namespace {

namespace fs = std::filesystem;
using buildstest::Fifo;
using buildstest::job_done;
using buildstest::parse_progress;
using buildstest::TimedSink;
using qxtest::BuildFiles;
using qxtest::BuildServer;
using test_support::Reply;

// Adds to the shared fixture two ways to register a build: one whose files a server hands out, for
// downloads, and one for validation, which needs no server.
class CacheJobs : public buildstest::JobsTest {
 protected:
  // A build served over HTTPS and registered.
  core::Uuid served(std::size_t bundles = 3) {
    files = BuildFiles::generate(bundles);
    server = std::make_unique<BuildServer>(files);
    return add_version(qxtest::make_manifest(files, server->asset_url()));
  }
  // A registered build with this content that no server serves.
  core::Uuid unserved(const BuildFiles& content) {
    return add_version(qxtest::make_manifest(content, "https://127.0.0.1:9/nothing/"));
  }

  std::vector<buildstest::Progress> progress_of(const core::Uuid& v) { return buildstest::progress_in(sink.events(), v); }

  // Starts a command without waiting for its reply.
  std::future<builds::CommandReply> start(core::Task<builds::CommandReply> task) {
    // The command runs on the runtime's executor while the test thread goes on, so a test can look
    // at a command that is still waiting for a permit.
    return boost::asio::co_spawn(rt.executor(), std::move(task), boost::asio::use_future);
  }

  BuildFiles files;
  std::unique_ptr<BuildServer> server;
};

std::string text_of(std::future<builds::CommandReply>& f) {
  // The limit turns a command that never answers into a failed comparison instead of a test run
  // that hangs.
  if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "no reply";
  auto r = f.get();
  return r ? "ok:" + *r : "err:" + r.error().message;
}

// A job with nothing to check still has to end visibly. The emitter waits one period before its
// first tick; the end marker is queued by then, so that first tick is also the last and the loop
// sees exactly one event for each cache.
TEST_F(CacheJobs, AMissingFolderGivesOneLastEventWithoutItems) {
  auto v = unserved(BuildFiles::generate(2));
  for (bool offline : {true, false}) {
    const auto asked = buildstest::Clock::now();
    EXPECT_EQ(reply(builds::validate_cache(host(), v, offline)), "ok:null");
    wait_done(v);
    wait_idle();
    auto events = sink.named("cache_progress");
    ASSERT_EQ(events.size(), 1u) << "offline " << offline;
    EXPECT_GE(events[0].at - asked, std::chrono::milliseconds(240)) << "the first event comes after a period";
    EXPECT_EQ(events[0].payload, "{\"uuid\":\"" + v.to_string() + "\",\"offline\":" + (offline ? "true" : "false") +
                                     ",\"items\":{},\"done\":true}");
    EXPECT_TRUE(sink.named("alert").empty());
    // The next round counts events again and must not see this round's.
    sink.clear();
  }
  EXPECT_FALSE(fs::exists(offline_dir(v))) << "validation creates nothing";
}

// A job held open by a pipe in place of one bundle file: several ticks, each with every item seen
// so far at its latest state, and exactly one last event marked done.
TEST_F(CacheJobs, ProgressTicksCarryLatestStatesAndOneDoneEventComesLast) {
  // Four bundles and the main file make the five items expected at the end: Level0 and main are
  // intact, Level1 is damaged, Level2 is gone and Level3 is the pipe.
  files = BuildFiles::generate(4);
  auto v = unserved(files);
  qxtest::write_offline_cache(offline_dir(v), files);
  qxtest::write_bytes(offline_dir(v) / "Level1.unity3d", "damaged");
  fs::remove(offline_dir(v) / "Level2.unity3d");
  Fifo held(offline_dir(v) / "Level3.unity3d");

  const auto asked = buildstest::Clock::now();
  EXPECT_EQ(reply(builds::validate_cache(host(), v, true)), "ok:null");
  // Two events while the pipe still holds the job show that ticks go on by themselves and don't
  // wait for the job's end.
  ASSERT_TRUE(sink.wait_until([](const auto& events) { return events.size() >= 2; }));
  auto first = sink.events()[0];
  EXPECT_GE(first.at - asked, std::chrono::milliseconds(240));
  EXPECT_LT(first.at - asked, std::chrono::seconds(5));
  EXPECT_FALSE(parse_progress(first.payload).done) << "the job is still held";
  held.release();
  wait_done(v);
  wait_idle();

  auto all = progress_of(v);
  // Two events came before the release and the done event can only come after it, hence at least
  // three.
  ASSERT_GE(all.size(), 3u);
  for (std::size_t i = 0; i + 1 < all.size(); ++i) {
    EXPECT_FALSE(all[i].done) << i;
    // Each event carries the whole merged map, so an item seen once has to be in the last event
    // too.
    for (const auto& [item, state] : all[i].items) EXPECT_EQ(all.back().items.count(item), 1u) << "items never go";
  }
  const auto& last = all.back();
  EXPECT_TRUE(last.done);
  EXPECT_TRUE(last.offline);
  ASSERT_EQ(last.items.size(), 5u);
  EXPECT_EQ(last.items.at("main.unity3d"), std::make_tuple(std::uint64_t(files.main->size()), false, false));
  EXPECT_EQ(last.items.at("Level0.unity3d"), std::make_tuple(std::uint64_t(files.bundles["Level0.unity3d"].size()), false, false));
  // The tuple is size, corrupt, missing. The size is that of the intact file, not the 7 bytes of
  // "damaged" that lie on disk.
  EXPECT_EQ(last.items.at("Level1.unity3d"), std::make_tuple(std::uint64_t(files.bundles["Level1.unity3d"].size()), true, false));
  // A missing file carries both flags, since each failed check sets corrupt and a missing file
  // adds its own flag.
  EXPECT_EQ(last.items.at("Level2.unity3d"), std::make_tuple(std::uint64_t(files.bundles["Level2.unity3d"].size()), true, true));
  // The pipe reads as an empty file: missing.
  EXPECT_EQ(std::get<2>(last.items.at("Level3.unity3d")), true);
  EXPECT_TRUE(sink.named("alert").empty()) << "damaged files are results, not failures";
}

TEST_F(CacheJobs, TheGameCacheIsCheckedFileByFile) {
  files = BuildFiles::generate(2);
  auto v = unserved(files);
  qxtest::write_game_cache(game_dir(v), files);
  // One file inside a bundle's folder goes, and the result must name that file alone: items of the
  // game cache are a folder and a file, where those of the offline cache are bundle names.
  fs::remove(game_dir(v) / "level1_2eunity3d" / "CAB-1");
  EXPECT_EQ(reply(builds::validate_cache(host(), v, false)), "ok:null");
  wait_done(v);
  auto last = progress_of(v).back();
  EXPECT_FALSE(last.offline);
  ASSERT_EQ(last.items.size(), 4u);
  EXPECT_FALSE(std::get<1>(last.items.at("level0_2eunity3d/CAB-0")));
  EXPECT_TRUE(std::get<2>(last.items.at("level1_2eunity3d/CAB-1")));
}

TEST_F(CacheJobs, ATwoPermitLimitHoldsTheThirdValidationAndItsReply) {
  std::vector<core::Uuid> versions;
  std::vector<std::unique_ptr<Fifo>> held;
  // Three different versions are needed: a second check of the same version and cache is refused
  // at once and would never wait for a permit.
  for (int i = 0; i < 3; ++i) {
    auto content = BuildFiles::generate(1);
    auto v = unserved(content);
    qxtest::write_offline_cache(offline_dir(v), content);
    held.push_back(std::make_unique<Fifo>(offline_dir(v) / "main.unity3d"));
    versions.push_back(v);
  }
  EXPECT_EQ(reply(builds::validate_cache(host(), versions[0], true)), "ok:null");
  EXPECT_EQ(reply(builds::validate_cache(host(), versions[1], true)), "ok:null");
  auto third = start(builds::validate_cache(host(), versions[2], true));
  // Waits until the third command stands in the semaphore's queue. Without this, the two checks
  // below could pass just because it had not started yet.
  ASSERT_TRUE(qxtest::eventually([&] { return jobs->validation_lock.waiting() == 1; }));
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_FALSE(jobs->offline_cache_jobs.contains(versions[2])) << "it waits before it looks the version up";

  held[0]->release();
  // The first job's end frees a permit and the third command answers, though its own pipe is still
  // held: the reply stands for a started job, not a finished one.
  EXPECT_EQ(text_of(third), "ok:null");
  held[1]->release();
  held[2]->release();
  for (const auto& v : versions) wait_done(v);
  EXPECT_EQ(jobs->validation_lock.available(), 2u) << "every permit came back";
}

// The two caches have separate job sets. While a pipe holds the offline check, a second offline
// command of either kind is refused, but a game cache check of the same version starts and ends.
TEST_F(CacheJobs, OneJobPerVersionAndCacheButBothCachesAtOnce) {
  files = BuildFiles::generate(2);
  auto v = unserved(files);
  qxtest::write_offline_cache(offline_dir(v), files);
  qxtest::write_game_cache(game_dir(v), files);
  Fifo held(offline_dir(v) / "main.unity3d");
  test_support::LogCapture log("gravlin");

  EXPECT_EQ(reply(builds::validate_cache(host(), v, true)), "ok:null");
  EXPECT_EQ(reply(builds::validate_cache(host(), v, true)), "err:Cache operation in progress");
  EXPECT_EQ(log.count(spdlog::level::err, "validate_cache " + v.to_string() + " true: Cache operation in progress"), 1u);
  EXPECT_EQ(reply(builds::download_cache(host(), v, true, true)), "err:Cache operation in progress");
  // The game cache of the same version is another cache: its check runs beside.
  EXPECT_EQ(reply(builds::validate_cache(host(), v, false)), "ok:null");
  ASSERT_TRUE(sink.wait_until([&](const auto& events) {
    auto p = buildstest::progress_in(events, v);
    return std::any_of(p.begin(), p.end(), [](const auto& e) { return !e.offline && e.done; });
  }));
  // The game job's end must not take the version out of the offline set, whose job still runs.
  EXPECT_TRUE(jobs->offline_cache_jobs.contains(v));
  held.release();
  // Counts the done events of both caches together: one from the game check, a second once the
  // pipe is released, and a third from the check started at the end.
  auto done_count = [&](const auto& events) {
    auto p = buildstest::progress_in(events, v);
    return std::count_if(p.begin(), p.end(), [](const auto& e) { return e.done; });
  };
  ASSERT_TRUE(sink.wait_until([&](const auto& events) { return done_count(events) == 2; }));
  wait_idle();
  EXPECT_FALSE(jobs->offline_cache_jobs.contains(v));
  // The pipe has to go first: writing to its path would open the pipe instead of creating a
  // regular file.
  fs::remove(offline_dir(v) / "main.unity3d");
  qxtest::write_bytes(offline_dir(v) / "main.unity3d", *files.main);
  EXPECT_EQ(reply(builds::validate_cache(host(), v, true)), "ok:null") << "the version is free again";
  ASSERT_TRUE(sink.wait_until([&](const auto& events) { return done_count(events) == 3; }));
}

TEST_F(CacheJobs, UnknownVersionsAndTheGameCacheDownloadAreRefused) {
  auto unknown = core::Uuid::random_v4();
  test_support::LogCapture log("gravlin");
  EXPECT_EQ(reply(builds::validate_cache(host(), unknown, true)), "err:Version not found");
  EXPECT_EQ(log.count(spdlog::level::err, "validate_cache " + unknown.to_string() + " true: Version not found"), 1u);
  EXPECT_EQ(reply(builds::download_cache(host(), unknown, true, false)), "err:Version not found");
  auto v = unserved(BuildFiles::generate(1));
  EXPECT_EQ(reply(builds::download_cache(host(), v, false, false)), "err:Not implemented");
  EXPECT_FALSE(fs::exists(offline_dir(v)));
  EXPECT_FALSE(fs::exists(game_dir(v)));
  // Validation takes its permit before it looks the version up, so the full counts here show that
  // a refused command gives its permit back.
  EXPECT_EQ(jobs->validation_lock.available(), 2u);
  EXPECT_EQ(jobs->download_lock.available(), 1u);
  EXPECT_EQ(jobs->tasks.size(), 0u) << "no job was started";
}

TEST_F(CacheJobs, ADownloadFillsTheFolderAndReportsEveryFile) {
  auto v = served(3);
  EXPECT_EQ(reply(builds::download_cache(host(), v, true, false)), "ok:null");
  wait_done(v);
  wait_idle();
  for (const auto& [name, content] : files.bundles) EXPECT_EQ(qxtest::read_bytes(offline_dir(v) / name), content);
  EXPECT_EQ(qxtest::read_bytes(offline_dir(v) / "main.unity3d"), *files.main);
  auto last = progress_of(v).back();
  // Three bundles and the main file.
  EXPECT_EQ(last.items.size(), 4u);
  for (const auto& [item, state] : last.items) EXPECT_FALSE(std::get<1>(state)) << item;
  EXPECT_TRUE(sink.named("alert").empty());
  // A plain download wants an empty folder. The same folder is accepted when the last argument is
  // true, as the repair test does.
  EXPECT_EQ(reply(builds::download_cache(host(), v, true, false)), "err:Cache directory not empty");
}

TEST_F(CacheJobs, AFailedDownloadEndsWithAnErrorNoticeBeforeItsLastEvent) {
  auto v = served(2);
  // Every request for this file gets a 500, so the retries run out and the whole download fails.
  server->override_file("Level1.unity3d", [](std::size_t, const std::string&) { return Reply::text("boom", 500); });
  test_support::LogCapture log("gravlin");
  EXPECT_EQ(reply(builds::download_cache(host(), v, true, false)), "ok:null");
  wait_done(v);
  wait_idle();
  auto events = sink.events();
  auto alert = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.name == "alert"; });
  ASSERT_NE(alert, events.end());
  // rfind with position 0 tests for a prefix: the text after it depends on the file and the error.
  EXPECT_EQ(alert->payload.rfind(R"({"variant":"error","message":"Failed to download )", 0), 0u) << alert->payload;
  EXPECT_NE(alert->payload.find("Level1.unity3d after 5 attempts"), std::string::npos) << alert->payload;
  // The notice is sent before the end marker, so a front-end that stops listening at the done
  // event has already seen the failure.
  EXPECT_TRUE(parse_progress(events.back().payload).done) << "the last event comes after the notice";
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.name == "alert"; }), 1);
  bool logged = false;
  for (const auto& r : log.records())
    logged |= r.level == spdlog::level::err && r.message.starts_with("Download of " + v.to_string() + " failed: ");
  EXPECT_TRUE(logged);
}

// Covers the four cases of a repair at once: Level0 is damaged and can be fetched, Level2 is
// missing and the server has none, and Level1 and the main file are good and must not be
// requested.
TEST_F(CacheJobs, ARepairKeepsGoodFilesAndReportsWhatItCouldNotMend) {
  auto v = served(3);
  qxtest::write_offline_cache(offline_dir(v), files);
  qxtest::write_bytes(offline_dir(v) / "Level0.unity3d", "damaged");
  fs::remove(offline_dir(v) / "Level2.unity3d");
  server->override_file("Level2.unity3d", [](std::size_t, const std::string&) { return Reply::text("gone", 404); });
  EXPECT_EQ(reply(builds::download_cache(host(), v, true, true)), "ok:null");
  wait_done(v);
  wait_idle();
  EXPECT_EQ(qxtest::read_bytes(offline_dir(v) / "Level0.unity3d"), files.bundles["Level0.unity3d"]);
  EXPECT_EQ(server->gets("Level1.unity3d"), 0u) << "a good file is not fetched";
  EXPECT_EQ(server->gets("main.unity3d"), 0u);
  auto alerts = sink.named("alert");
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].payload, R"({"variant":"error","message":"Level2.unity3d did not pass the check"})");
  auto last = progress_of(v).back();
  // The map keeps the latest state of each item, so the successful check after the repair replaces
  // an earlier corrupt state.
  EXPECT_FALSE(std::get<1>(last.items.at("Level0.unity3d"))) << "repaired: no longer corrupt";
  EXPECT_TRUE(std::get<1>(last.items.at("Level2.unity3d")));
}

TEST_F(CacheJobs, DownloadsWaitForEachOther) {
  auto v = served(1);
  auto gate = server->server.make_gate();
  // The reply for the single bundle is held back, which keeps the first job alive and the only
  // download permit taken.
  server->override_file("Level0.unity3d", [gate](std::size_t, const std::string& c) { return Reply::bytes(c).held_by(gate); });
  EXPECT_EQ(reply(builds::download_cache(host(), v, true, false)), "ok:null");
  auto second = start(builds::download_cache(host(), v, true, false));
  ASSERT_TRUE(qxtest::eventually([&] { return jobs->download_lock.waiting() == 1; }));
  // The second command has not answered at all: it waits for the permit and is judged by the
  // folder as it finds it afterwards.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  gate->open();
  // The first job filled the folder: the second finds it taken.
  EXPECT_EQ(text_of(second), "err:Cache directory not empty");
  wait_done(v);
  EXPECT_EQ(jobs->download_lock.available(), 1u);
}

}  // namespace
