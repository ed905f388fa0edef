// check_for_update and create_log_package through the dispatcher, and the updater's operations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <mutex>

#include "core/http.hpp"
#include "fake_app.hpp"
#include "shell/updater_ops.hpp"
#include "test_support/https_server.hpp"
#include "test_support/minisign.hpp"
#include "test_support/test_pki.hpp"

using shell_test::FakeApp;
using shell_test::reply_of;
using test_support::Reply;

namespace {

// The feed of one test: the release feed's base variable points at it while the test runs.
class LoopbackFeed {
 public:
  // The server member is already running when this body starts, so its address can be used. The
  // shared client is replaced by one that trusts the test authority, without which the HTTPS
  // requests would fail.
  LoopbackFeed() {
    core::http::testing::replace_shared_client(test_support::trusting_test_ca(core::http::shared_client_options()));
    // The environment belongs to the whole process, so two of these must not exist at once.
    setenv("TERVANE_UPDATE_BASE_URL", server.url("/feed/").c_str(), 1);
  }
  // Runs before the server member is destroyed. The variable is pointed at a loopback port where
  // requests are expected to fail, so a later check can't reach a real feed.
  ~LoopbackFeed() {
    setenv("TERVANE_UPDATE_BASE_URL", "https://127.0.0.1:1/feed", 1);
    core::http::testing::replace_shared_client(core::http::shared_client_options());
  }
  test_support::HttpsServer server;
};

TEST(UpdateCommands, CheckForUpdateAnswersFromTheFeed) {
  FakeApp app;
  {
    LoopbackFeed feed;
    feed.server.route("GET", "/feed/latest.json", Reply::json(R"({"version":"v0.9.2","platforms":{}})"));
    // The leading "v" of the feed's version is dropped in the reply.
    EXPECT_EQ(reply_of(app, "check_for_update"),
              "ok:{\"version\":\"0.9.2\",\"url\":\"https://" TEST_SERVER_ADDRESS
              "/guide/#start\",\"self_update\":false,\"metadata\":null}");
    EXPECT_EQ(app.resources.size(), 0u);  // this build is not the installer package
    ASSERT_EQ(feed.server.request_count(), 1u);
  }
  // The feed is gone by now, so the same command reports a failed request.
  EXPECT_TRUE(reply_of(app, "check_for_update").starts_with("err:Request to https://127.0.0.1:1/feed/latest.json failed"));
}

TEST(UpdateCommands, CreateLogPackageRepliesNullOnceShownElseThePath) {
  FakeApp app;
  app.write("config.json", "{}");
  app.write("tokens.json", "{\"tokens\":{}}");
  EXPECT_EQ(reply_of(app, "create_log_package"), "ok:null");
  ASSERT_EQ(app.revealed.size(), 1u);
  EXPECT_EQ(app.revealed[0].parent_path(), app.statics.log_packages_dir);
  EXPECT_TRUE(std::filesystem::is_regular_file(app.revealed[0]));

  // When the file manager can't be opened, the package is still made and the reply carries its
  // path instead of null.
  app.reveal_result = core::fail("no file manager");
  const std::string reply = reply_of(app, "create_log_package");
  ASSERT_EQ(app.revealed.size(), 2u);
  EXPECT_EQ(reply, "ok:" + shell::json_string(app.revealed[1].string()));
  EXPECT_NE(app.revealed[1], app.revealed[0]);  // the same second gives another name
}

// Runs the updater's operations against a local server that offers one signed installer,
// registered in the table under `rid`.
class UpdaterOperations : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    core::http::testing::replace_shared_client(test_support::trusting_test_ca(core::http::shared_client_options()));
  }
  static void TearDownTestSuite() { core::http::testing::replace_shared_client(core::http::shared_client_options()); }

  // The server sends the 100000 bytes in pieces of 30000, so the download can report progress more
  // than once. The signature covers the whole file.
  UpdaterOperations() : installer(100000, 'i') {
    server.route("GET", "/setup", Reply::bytes(installer).dripped(30000, std::chrono::milliseconds(0)));
    auto u = std::make_shared<update::PendingUpdate>();
    u->version = "0.9.2";
    u->download_url = server.url("/setup");
    u->signature = key.sign(installer);
    rid = table.add(u);
  }

  // The calling window's: its table, the build's key, progress recorded in `events`.
  shell::UpdaterOps ops() {
    shell::UpdaterOps o;
    o.table = &table;
    o.public_key = key.public_key();
    // Events may come from the runtime's thread, so the list is guarded by the mutex. The callback
    // keeps a pointer to the fixture, which must outlive the operation.
    o.emit = [this](std::string event, std::string payload) {
      std::lock_guard lock(m);
      events.emplace_back(std::move(event), std::move(payload));
    };
    return o;
  }

  // Turns the callback into a blocking call that returns the reply as text, or "no reply" after 20
  // seconds.
  std::string run(std::string_view op, const std::string& args) {
    std::promise<shell::Reply> done;
    auto fut = done.get_future();
    updater.run_updater_operation(op, args, ops(), [&done](shell::Reply r) { done.set_value(std::move(r)); });
    if (fut.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "no reply";
    return shell_test::text_of(fut.get());
  }

  test_support::HttpsServer server;
  test_support::SigningKey key;
  std::string installer;
  update::ResourceTable table;
  std::uint32_t rid = 0;
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> events;
  // Members are destroyed in reverse order: the updater ends first, then the runtime, and only
  // then the events, mutex and table they use.
  core::Runtime runtime{1};
  shell::UpdaterOperations updater{runtime.executor()};
};

TEST_F(UpdaterOperations, DownloadSendsItsProgressToTheNamedChannel) {
  EXPECT_EQ(run("updater|download", "{\"rid\":" + std::to_string(rid) + ",\"onEvent\":\"update-progress-1\"}"), "ok:null");
  std::lock_guard lock(m);
  // At least Started, one Progress and Finished.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().second, R"({"event":"Started","data":{"contentLength":100000}})");
  EXPECT_EQ(events.back().second, R"({"event":"Finished"})");
  std::uint64_t sum = 0;
  // How the network splits the data is not fixed, so the chunk lengths are added up instead of
  // compared one by one.
  for (const auto& [name, payload] : events) {
    EXPECT_EQ(name, "update-progress-1");
    const std::string lead = R"({"event":"Progress","data":{"chunkLength":)";
    if (payload.starts_with(lead)) sum += std::stoull(payload.substr(lead.size()));
  }
  EXPECT_EQ(sum, installer.size());
}

// A download is named by its table number, so an address passed in by the caller is not accepted.
TEST_F(UpdaterOperations, OnlyARegisteredUpdateIsFetchedAndNothingInstallsHere) {
  EXPECT_EQ(run("updater|download", R"({"rid":99,"onEvent":"x"})"), "err:No pending update with resource id 99");
  EXPECT_EQ(run("updater|download", R"({"url":"https://127.0.0.1:1/evil"})"),
            "err:invalid args `rid` for command `updater|download`: command updater|download missing required key rid");
  EXPECT_EQ(run("updater|download_and_install", "{\"rid\":" + std::to_string(rid) + "}"),
            "err:" + update::install_unsupported().message);
  // None of the three refusals may have contacted the server.
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(run("resources|close", "{\"rid\":" + std::to_string(rid) + "}"), "ok:null");
  EXPECT_EQ(run("updater|download", "{\"rid\":" + std::to_string(rid) + "}"),
            "err:No pending update with resource id " + std::to_string(rid));
  // The first close removed the entry, so a second one finds nothing.
  EXPECT_EQ(run("resources|close", "{\"rid\":" + std::to_string(rid) + "}"),
            "err:No pending update with resource id " + std::to_string(rid));
  EXPECT_TRUE(events.empty());
}

TEST_F(UpdaterOperations, AFileThatDoesNotVerifyIsRefused) {
  // Copies the registered update and changes only the signature, made with a fresh key that
  // differs from the one ops() hands over.
  auto u = std::make_shared<update::PendingUpdate>(*table.find(rid));
  u->signature = test_support::SigningKey().sign(installer);
  const auto other = table.add(u);
  EXPECT_EQ(run("updater|download", "{\"rid\":" + std::to_string(other) + ",\"onEvent\":\"c\"}"),
            "err:The update was signed with another key");
  std::lock_guard lock(m);
  // Started and Progress may have been sent, as the signature covers the whole file, but Finished
  // must not be.
  for (const auto& e : events) EXPECT_NE(e.second, R"({"event":"Finished"})");
}

// The updater's window side ends while a download waits for the rest of the file: the download
// is cancelled and has replied by the time the end returns.
TEST_F(UpdaterOperations, ItsEndCancelsADownloadStillRunning) {
  // Sends 1000 of the 100000 bytes and then nothing more, so the download can't complete by
  // itself.
  server.route("GET", "/stalled", Reply::bytes(installer).stalled_after(1000));
  auto u = std::make_shared<update::PendingUpdate>(*table.find(rid));
  u->download_url = server.url("/stalled");
  const auto stalled = table.add(u);
  std::promise<shell::Reply> done;
  auto replied = done.get_future();
  {
    shell::UpdaterOperations window_side(runtime.executor());
    window_side.run_updater_operation("updater|download", "{\"rid\":" + std::to_string(stalled) + ",\"onEvent\":\"c\"}",
                                      ops(), [&done](shell::Reply r) { done.set_value(std::move(r)); });
    // Waits until the request has arrived, so that the end below interrupts a download that is
    // really under way.
    ASSERT_TRUE(server.wait_for_requests(1));
    EXPECT_EQ(window_side.downloads_running(), 1u);
  }
  // Waiting zero seconds accepts only a reply that was already there when the block ended.
  ASSERT_EQ(replied.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(shell_test::text_of(replied.get()), "err:Request to " + server.url("/stalled") + " failed: cancelled");
}

}  // namespace
