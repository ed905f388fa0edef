/*
 * Turns the events recorded by the sink into values that tests can compare, and sets up cache jobs
 * whose folders all lie below one temporary directory. A job emits JSON payloads into the sink,
 * and the helpers here pick out those of one version. A Fifo takes the place of a cache file, so
 * that a job stops at a known point until release feeds it. The opener built by host() points back
 * into the fixture, and the destructor waits for running jobs before the members go away.
 */
#include "jobs_fixture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <future>


namespace buildstest {

Progress parse_progress(const std::string& json) {
  auto doc = core::json::Document::parse(json);
  EXPECT_TRUE(doc) << json;
  Progress p;
  // The failure is already recorded by then. The default Progress has an empty uuid, so
  // progress_in drops it.
  if (!doc) return p;
  auto root = doc->root();
  p.uuid = std::string(root.find("uuid")->string());
  p.offline = root.find("offline")->boolean();
  p.done = root.find("done")->boolean();
  for (const auto& m : root.find("items")->members()) {
    auto v = m.value();
    p.items[std::string(m.key)] = {v.find("item_size")->unsigned_integer(), v.find("corrupt")->boolean(),
                                   v.find("missing")->boolean()};
  }
  return p;
}

std::vector<Progress> progress_in(const std::vector<TimedSink::Event>& events, const core::Uuid& version) {
  std::vector<Progress> out;
  for (const auto& e : events) {
    if (e.name != "cache_progress") continue;
    auto p = parse_progress(e.payload);
    if (p.uuid == version.to_string()) out.push_back(std::move(p));
  }
  return out;
}

bool job_done(const std::vector<TimedSink::Event>& events, const core::Uuid& version) {
  for (const auto& p : progress_in(events, version))
    if (p.done) return true;
  return false;
}

std::size_t game_files_done_count(const std::vector<TimedSink::Event>& events, const core::Uuid& version) {
  std::size_t n = 0;
  // The payload is searched as plain text, without parsing, so the identifier counts wherever it
  // stands.
  for (const auto& e : events)
    if (e.name == "game_files_done" && e.payload.find(version.to_string()) != std::string::npos) ++n;
  return n;
}

Fifo::Fifo(fs::path path) : path_(std::move(path)) {
  fs::create_directories(path_.parent_path());
  std::error_code ec;
  // mkfifo refuses a name that exists, so a cache file already written there has to go first. If
  // the removal fails, mkfifo reports it.
  fs::remove(path_, ec);
  if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
}

Fifo::~Fifo() {
  if (released_) return;
  // Let a reader that waits go, and leave nothing for a later one to wait on.
  int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  // With O_NONBLOCK the open fails at once when no reader is there, so the destructor cannot hang.
  // If one waits, opening and closing gives it an end of file.
  if (fd >= 0) ::close(fd);
  ::unlink(path_.c_str());
}

void Fifo::release(std::string_view bytes) {
  ASSERT_FALSE(std::exchange(released_, true)) << "released twice";
  // Opening for writing waits for the reader: the job has reached the file.
  auto writer = std::async(std::launch::async, [this, data = std::string(bytes)] {
    int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // An empty release writes nothing: the close alone gives the reader an end of file, so it sees
    // a file of zero bytes.
    if (!data.empty()) (void)!::write(fd, data.data(), data.size());
    ::close(fd);
    return true;
  });
  if (writer.wait_for(std::chrono::seconds(20)) == std::future_status::timeout) {
    ADD_FAILURE() << "nothing read " << path_;
    int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // frees the writer
    // The read end stays open until the writer is through. Closed sooner, it could make the write
    // raise SIGPIPE.
    writer.wait();
    if (fd >= 0) ::close(fd);
    return;
  }
  EXPECT_TRUE(writer.get()) << "cannot open " << path_;
}

JobsTest::JobsTest() {
  offline_root = dir.path() / "offline";
  game_root = dir.path() / "game";
  paths.app_data_dir = dir.path() / "data";
  state::AppState s;
  s.config.launcher.offline_cache_path = offline_root.string();
  s.config.launcher.game_cache_path = game_root.string();
  shared = std::make_unique<state::SharedState>(std::move(s));
  jobs = std::make_unique<builds::CacheJobs>(rt.executor());
}

JobsTest::~JobsTest() { wait_idle(); }

builds::Host JobsTest::host() {
  return builds::Host{*shared, paths, sink, *jobs, [this](const fs::path& p) -> core::Status {
                        // Read on each call through the captured fixture, so a test can set the
                        // failure at any time.
                        if (opener_failure) return core::fail(*opener_failure);
                        opened.push_back(p);
                        return {};
                      }};
}

std::string JobsTest::reply(core::Task<builds::CommandReply> task) {
  auto r = call(std::move(task));
  return r ? "ok:" + *r : "err:" + r.error().message;
}

core::Uuid JobsTest::add_version(const qxbuildtool::Version& version) {
  shared->lock_blocking()->versions.versions.push_back(version);
  return version.uuid;
}

void JobsTest::wait_idle() {
  if (jobs) call(jobs->tasks.wait());
}

void JobsTest::wait_done(const core::Uuid& version) {
  // A timeout ends only this function; the calling test records the failure and goes on.
  ASSERT_TRUE(sink.wait_until([&](const auto& events) { return job_done(events, version); }))
      << "no last progress event for " << version.to_string();
}

void set_mtime(const fs::path& p, std::time_t t) {
  struct timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

}  // namespace buildstest
