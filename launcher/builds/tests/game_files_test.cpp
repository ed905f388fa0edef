/*
 * Tests the command that makes a build's offline folder ready to play. It answers true when the
 * folder carries the build's ready marker; otherwise it answers false, and a job brings the files
 * up to date, writes the marker and reports its end once as game_files_done. The job may start
 * from another build's ready folder, so many tests set up such siblings and check which one is
 * taken, kept or removed. Request counts on the local server show how much was really downloaded,
 * and pipes, gates and locks held by the test fix the order of overlapping calls.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "builds/commands.hpp"
#include "builds/ready_markers.hpp"
#include "core/json_writer.hpp"
#include "jobs_fixture.hpp"
#include "test_support/log_capture.hpp"

namespace {

namespace fs = std::filesystem;
using buildstest::Fifo;
using buildstest::game_files_done_count;
using buildstest::set_mtime;
using qxtest::BuildFiles;
using qxtest::BuildServer;
using qxtest::read_bytes;
using qxtest::write_bytes;
using test_support::Reply;

class GameFiles : public buildstest::JobsTest {
 protected:
  GameFiles() {
    // Four bundles and the main file: a download from nothing makes five requests, the number the
    // tests below compare with.
    files = BuildFiles::generate(4);
    server = std::make_unique<BuildServer>(files);
    version = add_version(qxtest::make_manifest(files, server->asset_url()));
  }

  // Another registered version's ready folder: this build's files, with some of them changed.
  core::Uuid ready_sibling(std::time_t mtime, const std::vector<std::string>& changed = {}) {
    auto other = add_version(qxtest::make_manifest(files, "https://127.0.0.1:9/other/"));
    qxtest::write_offline_cache(offline_dir(other), files);
    for (const auto& name : changed) write_bytes(offline_dir(other) / name, "old content of " + name);
    // The marker is written before the time is set, because creating a file in a folder changes
    // the folder's own modification time, and that time decides which sibling is newest.
    ASSERT_TRUE_OR(builds::write_ready_marker(offline_dir(other), other));
    set_mtime(offline_dir(other), mtime);
    return other;
  }

  // The game_files_done payload of the version once it came.
  std::string wait_game_files_done() {
    EXPECT_TRUE(sink.wait_until([&](const auto& events) { return game_files_done_count(events, version) > 0; }));
    wait_done(version);
    // Looked up again only after the jobs have ended, so a second game_files_done sent late would
    // be counted too.
    wait_idle();
    auto done = sink.named("game_files_done");
    EXPECT_EQ(done.size(), 1u);
    return done.empty() ? "" : done[0].payload;
  }
  std::string ok_payload() const { return R"({"uuid":")" + version.to_string() + R"(","ok":true,"error":null})"; }

  // gtest's ASSERT in a function that returns a value.
  static void ASSERT_TRUE_OR(const core::Status& s) { ASSERT_TRUE(s) << s.error().message; }

  BuildFiles files;
  std::unique_ptr<BuildServer> server;
  core::Uuid version;
};

TEST_F(GameFiles, AReadyFolderAnswersTrueAndStartsNothing) {
  qxtest::write_offline_cache(offline_dir(version), files);
  // The newline is deliberate: a marker is compared after trimming white space at its ends.
  write_bytes(offline_dir(version) / ".tervane-ready", version.to_string() + "\n");
  EXPECT_EQ(reply(builds::prepare_game_files(host(), version)), "ok:true");
  EXPECT_EQ(jobs->tasks.size(), 0u) << "no job, so no cache_progress and no game_files_done";
  EXPECT_FALSE(jobs->offline_cache_jobs.contains(version));
  EXPECT_EQ(server->total_gets(), 0u);
}

TEST_F(GameFiles, WithoutAnyFolderEverythingIsDownloadedAndMarked) {
  EXPECT_EQ(reply(builds::prepare_game_files(host(), version)), "ok:false");
  EXPECT_EQ(wait_game_files_done(), ok_payload());
  // The marker is written as the bare identifier, with no newline.
  EXPECT_EQ(read_bytes(offline_dir(version) / ".tervane-ready"), version.to_string());
  EXPECT_EQ(server->total_gets(), 5u);
  auto last = buildstest::progress_in(sink.events(), version).back();
  EXPECT_TRUE(last.offline && last.done);
  EXPECT_EQ(last.items.size(), 5u);
  // The marker left by the job is what lets the second call answer true without a job.
  EXPECT_EQ(reply(builds::prepare_game_files(host(), version)), "ok:true");
}

// A marker is compared byte for byte with the lower-case text, so one in capitals doesn't count as
// ready. The files are then checked, found intact and kept, and the marker is written anew.
TEST_F(GameFiles, AnUpperCaseMarkerIsCheckedAgainAndWrittenInLowerCase) {
  qxtest::write_offline_cache(offline_dir(version), files);
  std::string upper = version.to_string();
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  write_bytes(offline_dir(version) / ".tervane-ready", upper);
  EXPECT_EQ(reply(builds::prepare_game_files(host(), version)), "ok:false");
  EXPECT_EQ(wait_game_files_done(), ok_payload());
  EXPECT_EQ(server->total_gets(), 0u) << "every file was intact";
  EXPECT_EQ(read_bytes(offline_dir(version) / ".tervane-ready"), version.to_string());
}

TEST_F(GameFiles, TheNewestReadySiblingIsReusedAndTheOthersGoAfterSuccess) {
  auto older = ready_sibling(1000);
  // The newer sibling is the one that differs. Taking it costs one request for Level1 and taking
  // the older would cost none, so the request count below also tells which folder was used.
  auto newer = ready_sibling(2000, {"Level1.unity3d"});
  // Neither a folder without a marker nor a plain file is a sibling: they must be passed over in
  // the search and survive the clean-up.
  fs::create_directories(offline_root / "unmarked");
  write_bytes(offline_root / "stray-file", "x");
  test_support::LogCapture log("gravlin");

  EXPECT_EQ(reply(builds::prepare_game_files(host(), version)), "ok:false");
  EXPECT_EQ(wait_game_files_done(), ok_payload());
  EXPECT_EQ(log.count(spdlog::level::info, "Updating game files from " + offline_dir(newer).string()), 1u);
  EXPECT_EQ(log.count(spdlog::level::info, "Removed old game files " + offline_dir(older).string()), 1u);
  EXPECT_EQ(server->total_gets(), 1u) << "only what differs is fetched";
  EXPECT_EQ(server->gets("Level1.unity3d"), 1u);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(offline_root)) left.insert(e.path().filename().string());
  // The newer sibling's name is gone because its folder now bears this version's name; the older
  // one was deleted after the success.
  EXPECT_EQ(left, (std::set<std::string>{version.to_string(), "unmarked", "stray-file"}));
  EXPECT_TRUE(builds::is_version_ready(offline_dir(version), version));
}

// Three siblings in order of age: the newest is under a check, the next is used by a running game,
// and the oldest is free. The search has to pass over the first two although they are newer, and
// the clean-up has to leave them alone.
TEST_F(GameFiles, FoldersInUseAreNeitherReusedNorRemoved) {
  auto validated = ready_sibling(3000);  // newest, but its offline cache is being checked
  auto playing = ready_sibling(2000);    // a game of it runs
  auto free = ready_sibling(1000);
  Fifo held(offline_dir(validated) / "Level0.unity3d");
  EXPECT_EQ(reply(builds::validate_cache(host(), validated, true)), "ok:null");
  // The returned hold has to be kept in a variable: the version counts as played for as long as it
  // lives. The state lock is a temporary and is released at the end of this statement.
  auto game = state::hold_version(shared->lock_blocking()->running_games, playing);
  test_support::LogCapture log("gravlin");

  EXPECT_EQ(reply(builds::prepare_game_files(host(), version)), "ok:false");
  // Waits for the event alone, not through wait_game_files_done(), which also waits for idle jobs,
  // and the held check is still running here.
  EXPECT_TRUE(sink.wait_until([&](const auto& events) { return game_files_done_count(events, version) > 0; }));
  EXPECT_EQ(log.count(spdlog::level::info, "Updating game files from " + offline_dir(free).string()), 1u);
  EXPECT_TRUE(fs::exists(offline_dir(validated) / ".tervane-ready"));
  EXPECT_TRUE(fs::exists(offline_dir(playing) / ".tervane-ready"));
  EXPECT_EQ(log.count(spdlog::level::info, "Keeping old game files " + offline_dir(playing).string() + ": in use"), 1u);
  // Only now may the check of the newest sibling end. Until here its pipe kept the folder in use,
  // through the search as well as the clean-up.
  held.release();
  wait_done(validated);
  wait_idle();
  auto done = sink.named("game_files_done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].payload, ok_payload());
}

TEST_F(GameFiles, ASecondCallWhileTheJobRunsAnswersFalseAndStartsNothing) {
  auto gate = server->server.make_gate();
  // Holds one file's reply, so the job is surely still running during the three calls that follow.
  server->override_file("Level2.unity3d", [gate](std::size_t, const std::string& c) { return Reply::bytes(c).held_by(gate); });
  EXPECT_EQ(reply(builds::prepare_game_files(host(), version)), "ok:false");
  EXPECT_EQ(reply(builds::prepare_game_files(host(), version)), "ok:false");
  // The preparation holds the version in the offline job set, so other commands on that cache are
  // refused, while a second preparation just joins.
  EXPECT_EQ(reply(builds::validate_cache(host(), version, true)), "err:Cache operation in progress");
  gate->open();
  EXPECT_EQ(wait_game_files_done(), ok_payload());
}

// A call while another job holds the version's offline folder answers false, and the preparation
// runs once that job has ended: one game_files_done follows.
TEST_F(GameFiles, ACallWhileAnotherJobHoldsTheFolderIsPreparedAfterIt) {
  const fs::path level0 = offline_dir(version) / "Level0.unity3d";
  struct Row {
    const char* name;
    std::function<void()> hold, release;
  } rows[] = {
      {"its offline cache is being checked",
       [&] {
         qxtest::write_offline_cache(offline_dir(version), files);
         // Level0 is replaced by a pipe, so the check stops there and keeps the folder held until
         // the row's release.
         fs::remove(level0);
         ASSERT_EQ(::mkfifo(level0.c_str(), 0600), 0);
         EXPECT_EQ(reply(builds::validate_cache(host(), version, true)), "ok:null");
       },
       [&] {
         // The check reads the pipe to its end; the pipe is gone before the preparation looks.
         auto writer = std::async(std::launch::async, [&] { return ::open(level0.c_str(), O_WRONLY | O_CLOEXEC); });
         // Opening a pipe for writing blocks until a reader has it open, so this also shows that
         // the check has reached the pipe. It runs on another thread to allow a time limit.
         ASSERT_EQ(writer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
         const int w = writer.get();
         ASSERT_GE(w, 0);
         // The name goes while the pipe is still open and the check reads on. Closing the writer
         // then ends that read, so the preparation that follows finds a missing file, not a pipe.
         fs::remove(level0);
         ::close(w);
       }},
      // What another build's preparation does while it moves or removes this folder as its sibling.
      {"its folder is claimed by another build's preparation",
       [&] { ASSERT_TRUE(jobs->offline_cache_jobs.try_add(version)); },
       [&] { jobs->offline_cache_jobs.remove(version); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    sink.clear();
    // The row before left a ready folder, and with its marker the first call would answer true
    // instead of false.
    fs::remove_all(offline_dir(version));
    row.hold();
    EXPECT_EQ(reply(builds::prepare_game_files(host(), version)), "ok:false");
    EXPECT_EQ(reply(builds::prepare_game_files(host(), version)), "ok:false") << "a second call joins the first";
    // Nothing has ended while the folder is held, so no end may have been reported.
    EXPECT_TRUE(sink.named("game_files_done").empty());
    row.release();
    // The helper expects exactly one event, although two calls were answered false.
    EXPECT_EQ(wait_game_files_done(), ok_payload());
    EXPECT_TRUE(builds::is_version_ready(offline_dir(version), version));
    EXPECT_EQ(reply(builds::prepare_game_files(host(), version)), "ok:true");
  }
}

// A preparation whose folder step fails answers its own call with the error; a call answered
// false meanwhile gets that end as its game_files_done, and without one no event is sent.
TEST_F(GameFiles, AFailedFolderStepEndsTheCallsThatJoinedIt) {
  fs::remove_all(offline_root);
  // With a plain file at the root, no folder can be made below it, so the folder step fails.
  write_bytes(offline_root, "a file where the offline cache should be");
  for (bool joined : {false, true}) {
    SCOPED_TRACE(joined ? "with a second call" : "alone");
    sink.clear();
    // Holding this lock stops the first call inside its folder step, which leaves time for a
    // second call to join it.
    auto reuse = jobs->reuse_lock.lock_blocking();
    auto first = boost::asio::co_spawn(rt.executor(), builds::prepare_game_files(host(), version), boost::asio::use_future);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (jobs->reuse_lock.waiting() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(jobs->reuse_lock.waiting(), 1u) << "the first call is in its folder step";
    // Answered while the lock is still held: a joining call doesn't wait for the folder step.
    if (joined) EXPECT_EQ(reply(builds::prepare_game_files(host(), version)), "ok:false");
    reuse.release();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto failed = first.get();
    ASSERT_FALSE(failed);
    wait_idle();
    auto done = sink.named("game_files_done");
    if (!joined) {
      // The lone caller already has the error as its reply, and an event would report the same end
      // twice.
      EXPECT_TRUE(done.empty());
      continue;
    }
    ASSERT_EQ(done.size(), 1u);
    std::string error;
    // Adds the quotes and escapes the message, so the comparison holds whatever characters the
    // system's error text contains.
    core::json::append_quoted(error, failed.error().message);
    EXPECT_EQ(done[0].payload, R"({"uuid":")" + version.to_string() + R"(","ok":false,"error":)" + error + "}");
  }
  // Nothing is left under way: the next call starts afresh.
  sink.clear();
  // With the file gone the root can be made. A preparation still noted as under way would make the
  // next call join it and wait for an end that never comes.
  fs::remove(offline_root);
  EXPECT_EQ(reply(builds::prepare_game_files(host(), version)), "ok:false");
  EXPECT_EQ(wait_game_files_done(), ok_payload());
}

TEST_F(GameFiles, ACheckThatStillFailsAnswersOkFalseAndRemovesNothing) {
  // The old ready folder is the thing at risk: it may be removed only after a success, and this
  // preparation fails.
  auto other = ready_sibling(1000);
  qxtest::write_offline_cache(offline_dir(version), files);
  // The one damaged file can't be replaced, as the server answers each request for it with a 500,
  // so the check after the repair still fails on it.
  write_bytes(offline_dir(version) / "main.unity3d", "damaged");
  server->override_file("main.unity3d", [](std::size_t, const std::string&) { return Reply::text("no", 500); });
  test_support::LogCapture log("gravlin");
  EXPECT_EQ(reply(builds::prepare_game_files(host(), version)), "ok:false");
  EXPECT_EQ(wait_game_files_done(),
            R"({"uuid":")" + version.to_string() + R"(","ok":false,"error":"main.unity3d did not pass the check"})");
  EXPECT_EQ(log.count(spdlog::level::warn,
                      "Preparing game files for " + version.to_string() + " failed: main.unity3d did not pass the check"),
            1u);
  // Without a marker the next call checks the folder again instead of answering true.
  EXPECT_FALSE(fs::exists(offline_dir(version) / ".tervane-ready"));
  EXPECT_TRUE(builds::is_version_ready(offline_dir(other), other)) << "another build's ready folder stays";
  EXPECT_TRUE(sink.named("alert").empty()) << "the end and its failure travel in game_files_done";
}

TEST_F(GameFiles, TwoPreparationsNeverTakeTheSameFolder) {
  auto sibling = ready_sibling(1000);
  // Both builds have the same files and one sibling between them, so both want the same folder.
  auto second = add_version(qxtest::make_manifest(files, server->asset_url()));
  test_support::LogCapture log("gravlin");
  // No job gets past its start before both calls have made their folders: a job that ended first
  // would leave its folder ready, and free for the other to take.
  auto jobs_wait = jobs->download_lock.acquire_blocking();
  auto a = boost::asio::co_spawn(rt.executor(), builds::prepare_game_files(host(), version), boost::asio::use_future);
  auto b = boost::asio::co_spawn(rt.executor(), builds::prepare_game_files(host(), second), boost::asio::use_future);
  // Both calls answer although the test holds the download permit: the folder step is over by
  // then, and just the jobs wait.
  ASSERT_EQ(a.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_EQ(b.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  jobs_wait.release();
  EXPECT_EQ(a.get().value(), "false");
  EXPECT_EQ(b.get().value(), "false");
  ASSERT_TRUE(sink.wait_until([&](const auto& events) {
    return game_files_done_count(events, version) == 1 && game_files_done_count(events, second) == 1;
  }));
  wait_idle();
  std::size_t reused = 0;
  // The comparison adds 0 or 1, so this counts the preparations that took a sibling.
  for (const auto& r : log.records()) reused += r.message.starts_with("Updating game files from ");
  EXPECT_EQ(reused, 1u);
  EXPECT_FALSE(fs::exists(offline_dir(sibling)));
  // The preparation that found no sibling must succeed as well, by downloading, so both events
  // have to say ok.
  for (const auto& e : sink.named("game_files_done")) EXPECT_NE(e.payload.find("\"ok\":true"), std::string::npos) << e.payload;
  // Each prepared its own folder; the one that took none fetched everything.
  EXPECT_EQ(server->total_gets(), 5u);
}

TEST_F(GameFiles, UnknownVersionsAreRefused) {
  EXPECT_EQ(reply(builds::prepare_game_files(host(), core::Uuid::random_v4())), "err:Version not found");
  // The refusal comes as the reply itself, with no job and so no game_files_done to wait for.
  EXPECT_EQ(jobs->tasks.size(), 0u);
}

}  // namespace
