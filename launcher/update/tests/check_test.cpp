/*
 * Runs update::check_for_update against a test HTTPS server and compares the whole reply as text.
 * A test puts a manifest on the feed with publish(), and inputs() builds the arguments from the
 * fixture's members; check() then runs the task and renders its result. inputs() copies `running`,
 * so a test has to set that first. GoogleTest makes a new fixture for each test, so request counts
 * start at 0 and resource numbers at 1.
 */
#include "update/check.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "test_support/https_server.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/run_here.hpp"
#include "update/feed.hpp"
#include "update/updater.hpp"
#include "update_fixture.hpp"

using test_support::Reply;
using update_test::env_of;

namespace {

class CheckForUpdate : public ::testing::Test {
 protected:
  // Once for the whole suite, ahead of the first request: the client has to accept the test
  // server's certificate.
  static void SetUpTestSuite() { update_test::trust_test_ca(); }

  // One handler serves the whole feed and looks the path up at request time, so publish() can
  // change a file between two checks. A path nobody published answers 404.
  CheckForUpdate() {
    server.route_prefix("GET", "/feed/", [this](const test_support::RecordedRequest& r) {
      std::lock_guard lock(m);
      auto it = files.find(r.path);
      if (it == files.end()) return Reply::status_only(404);
      return Reply::json(it->second.second, it->second.first);
    });
  }

  // The feed serves this body as the release channel's file from now on.
  void publish(std::string body, std::string file = "/feed/latest.json", unsigned status = 200) {
    // The same lock as in the handler, since the server may be answering while a test publishes.
    std::lock_guard lock(m);
    files[file] = {status, std::move(body)};
  }

  update::CheckInputs inputs(std::map<std::string, std::string> env = {}) {
    // try_emplace keeps a base address the test passed itself and fills in the server's otherwise.
    env.try_emplace("TERVANE_UPDATE_BASE_URL", server.url("/feed"));
    update::CheckInputs in;
    // `state` and `resources` point at members of the fixture, so settings changed or updates
    // registered in one check are seen by the next.
    in.state = &shared;
    in.running_version = running;
    in.website_url = "https://site.test";
    in.installer_package = false;
    in.resources = &resources;
    in.env = env_of(std::move(env));
    return in;
  }

  // "ok:{reply}" or "err:{text}".
  std::string check(update::CheckInputs in) {
    auto r = test_support::run_here(update::check_for_update(std::move(in)));
    return r ? "ok:" + update::update_info_json(*r) : "err:" + r.error().message;
  }
  std::string check() { return check(inputs()); }

  // The reply for an offer the user follows by hand: a link to the website, no self-update and no
  // metadata.
  static std::string offer(const std::string& version) {
    return "ok:{\"version\":\"" + version +
           "\",\"url\":\"https://site.test/guide/#start\",\"self_update\":false,\"metadata\":null}";
  }

  std::mutex m;
  std::map<std::string, std::pair<unsigned, std::string>> files;
  // Declared after `m` and `files`, so it is destroyed before them, and its handler can't reach a
  // map that is already gone.
  test_support::HttpsServer server;
  state::SharedState shared;
  update::ResourceTable resources;
  std::string running = "0.9.1";
};

TEST_F(CheckForUpdate, OffersOnlyANewerPublishedVersion) {
  struct Case {
    std::string running, published, reply;
  } cases[] = {
      {"0.9.1", "0.9.2", offer("0.9.2")},
      {"0.9.1", "0.9.1", "ok:null"},
      {"0.9.1", "0.9.0", "ok:null"},
      {"0.9.1", "0.10.0", offer("0.10.0")},
      {"0.9.1", "v0.9.2", offer("0.9.2")},
      {"0.9.1", "vv1.0.0", offer("1.0.0")},
      {"1.0.0", "1.0.0-beta.1", "ok:null"},
      {"1.0.0-beta.1", "1.0.0", offer("1.0.0")},
      {"1.0.0-beta.2", "1.0.0-beta.11", offer("1.0.0-beta.11")},
      {"1.0.0-beta.11", "1.0.0-beta.2", "ok:null"},
      {"1.0.0-alpha", "1.0.0-alpha.1", offer("1.0.0-alpha.1")},
      {"1.0.0", "1.0.0+build.2", offer("1.0.0+build.2")},
      {"1.0.0+build.2", "1.0.0", "ok:null"},
      {"1.0.0+2", "1.0.0+10", offer("1.0.0+10")},
  };
  for (const auto& c : cases) {
    // Must come before check(), which copies it into the inputs.
    running = c.running;
    publish(R"({"version":")" + c.published + R"(","notes":"n"})");
    EXPECT_EQ(check(), c.reply) << c.running << " -> " << c.published;
  }
}

TEST_F(CheckForUpdate, AsksTheChannelFileOnceWithTheSharedClient) {
  // A record may also come as an array with its fields in order, so this body has version 0.9.2.
  publish(R"(["0.9.2"])");
  EXPECT_EQ(check(inputs({{"TERVANE_UPDATE_BASE_URL", server.url("/feed///")}})), offer("0.9.2"));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/feed/latest.json");
  // The launcher's own agent string shows that the request went through the shared client.
  EXPECT_EQ(requests[0].header("User-Agent").value_or(""), "tervane-launcher/0.9.1");
}

// The two files hold different versions, so the reply tells which one was read: 0.9.3-beta.1 is
// newer than the running 0.9.1, while the release file's 0.9.1 is not.
TEST_F(CheckForUpdate, ThePreReleaseChannelReadsTheBetaFile) {
  publish(R"({"version":"0.9.1"})");
  publish(R"({"version":"0.9.3-beta.1"})", "/feed/latest-beta.json");
  shared.lock_blocking()->config.launcher.release_channel = state::ReleaseChannel::prerelease;
  EXPECT_EQ(check(), offer("0.9.3-beta.1"));
  // Back on the release channel within the same test, which shows that the setting is read at each
  // check.
  shared.lock_blocking()->config.launcher.release_channel = state::ReleaseChannel::release;
  EXPECT_EQ(check(), "ok:null");
}

TEST_F(CheckForUpdate, FeedStatusesAndBadDocuments) {
  test_support::LogCapture log("gravlin");
  const std::string file = server.url("/feed/latest.json");
  // A missing channel file is a normal state: no update and an info line. The 500 and 503 below
  // are errors that name the status and the file.
  EXPECT_EQ(check(), "ok:null");  // no route: 404
  EXPECT_EQ(log.count(spdlog::level::info, "No launcher release channel at " + file + " yet"), 1u);

  publish("", "/feed/latest.json", 500);
  EXPECT_EQ(check(), "err:500 Internal Server Error (" + file + ")");
  publish("", "/feed/latest.json", 503);
  EXPECT_EQ(check(), "err:503 Service Unavailable (" + file + ")");

  // Columns count from 1. The missing field is reported at the closing brace, character 12 of its
  // body; in the third body the object ends at 19, a space follows, and the stray bracket is at
  // 21.
  struct Case {
    std::string body, error;
  } cases[] = {
      {"<html>", "err:expected value at line 1 column 1"},
      {R"({"name":"x"})", "err:missing field `version` at line 1 column 12"},
      {R"({"version":"0.9.2"} [])", "err:trailing characters at line 1 column 21"},
      {R"({"version":"0.9"})", "err:invalid version `0.9`: expected `.` after the minor version number"},
  };
  for (const auto& c : cases) {
    publish(c.body);
    EXPECT_EQ(check(), c.error) << c.body;
  }
}

TEST_F(CheckForUpdate, AChannelFilePastItsCapFailsNamingTheCap) {
  const std::string file = server.url("/feed/latest.json");
  // Padding in a key the record ignores keeps the document valid at every size.
  auto padded = [](std::size_t total) {
    const std::string head = R"({"version":"0.9.2","notes":")", tail = R"("})";
    // `total` must be at least the length of head plus tail, or the unsigned subtraction would
    // wrap around.
    return head + std::string(total - head.size() - tail.size(), 'n') + tail;
  };
  // A body of exactly the cap still passes; the first size refused is one byte more.
  publish(padded(update::release_manifest_cap));
  EXPECT_EQ(check(), offer("0.9.2"));
  // Just past the cap and far past it must give the same message, however much of the body had
  // arrived.
  for (std::size_t size : {update::release_manifest_cap + 1, std::size_t(8) << 20}) {
    publish(padded(size));
    EXPECT_EQ(check(), "err:Request to " + file + " failed: the answer is larger than the 1 MiB limit") << size;
  }
}

TEST_F(CheckForUpdate, TransportFailuresAndABadRunningVersion) {
  // Port 1 on the loopback address, where no server is expected. The reason after "failed: "
  // depends on the system, so only the start of the message is compared.
  auto in = inputs({{"TERVANE_UPDATE_BASE_URL", "https://127.0.0.1:1/feed"}});
  auto reply = check(std::move(in));
  EXPECT_TRUE(reply.starts_with("err:Request to https://127.0.0.1:1/feed/latest.json failed: ")) << reply;

  running = "0.9";
  publish(R"({"version":"0.9.2"})");
  EXPECT_EQ(check(), "err:invalid version `0.9`: expected `.` after the minor version number");
  // Still 0 after both checks, because the first one went to the other address.
  EXPECT_EQ(server.request_count(), 0u);  // nothing asked before the running version parsed
}

TEST_F(CheckForUpdate, StrictUpgradeOffTurnsAnEqualVersionIntoAnOffer) {
  publish(R"({"version":"0.9.1"})");
  // Each value other than "0" switches strict upgrades off, the empty one and "false" included.
  for (const char* value : {"1", "", "false"})
    EXPECT_EQ(check(inputs({{"ZRL_DISABLE_STRICT_UPGRADE", value}})), offer("0.9.1")) << value;
  EXPECT_EQ(check(inputs({{"ZRL_DISABLE_STRICT_UPGRADE", "0"}})), "ok:null");
  publish(R"({"version":"0.8.0"})");
  // With strict upgrades off an older version is offered too: 0.8.0 to a running 0.9.1.
  EXPECT_EQ(check(inputs({{"ZRL_DISABLE_STRICT_UPGRADE", "1"}})), offer("0.8.0"));
}

TEST_F(CheckForUpdate, LogsTheCheckAndThePublishedVersion) {
  test_support::LogCapture log("gravlin");
  publish(R"({"version":"v0.9.2"})");
  check();
  EXPECT_EQ(log.count(spdlog::level::debug, "check_for_update"), 1u);
  // The log shows the version after its leading v is gone.
  EXPECT_EQ(log.count(spdlog::level::debug, "Latest published version is 0.9.2"), 1u);
}

TEST_F(CheckForUpdate, ABuildWithoutAFeedAnswersNoUpdateWithoutARequest) {
  test_support::LogCapture log("gravlin");
  publish(R"({"version":"0.9.2"})");
  auto none = inputs();
  // inputs() always names a feed in the environment, so it is replaced by an empty one here to
  // leave no base from either source.
  none.env = env_of({});
  none.feed_base = "";
  EXPECT_EQ(check(none), "ok:null");
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(log.count(spdlog::level::debug, "No release feed in this build: no update to look for"), 1u);
  // Named at run time, that build's feed is asked; a build's own feed is asked without it.
  auto named = inputs();
  named.feed_base = "";
  EXPECT_EQ(check(named), offer("0.9.2"));
  auto own = none;
  // The build's own base goes through the same trimming of slashes as one from the environment.
  own.feed_base = server.url("/feed/");
  EXPECT_EQ(check(own), offer("0.9.2"));
  // One request each for `named` and `own`; `none` added nothing.
  EXPECT_EQ(server.request_count(), 2u);
}

// The installer package asks the updater too and registers what it found.
const std::string kRelease = R"({"version":"v0.9.2","pub_date":"2026-01-02T03:04:05Z","notes":"Fixes.",)"
                             R"("platforms":{")" + update::current_target() +
                             R"(":{"url":"https://x.test/setup","signature":"sig"}}})";

TEST_F(CheckForUpdate, TheInstallerPackageRegistersThePendingUpdate) {
  publish(kRelease);
  auto in = inputs();
  in.installer_package = true;
  // The metadata carries the bare version, while rawJson repeats the published document with its
  // "v0.9.2" as it was.
  EXPECT_EQ(check(in),
            "ok:{\"version\":\"0.9.2\",\"url\":\"https://site.test/guide/#start\",\"self_update\":true,\"metadata\":"
            "{\"rid\":1,\"currentVersion\":\"0.9.1\",\"version\":\"0.9.2\",\"date\":\"2026-01-02T03:04:05Z\","
            "\"body\":\"Fixes.\",\"rawJson\":" + kRelease + "}}");
  EXPECT_EQ(server.request_count(), 2u);  // the feed, then the updater's own check
  // A second call registers a further entry.
  EXPECT_NE(check(in).find("\"rid\":2,"), std::string::npos);
  // The first entry is still there after the second check, so a repeated find doesn't replace it.
  ASSERT_TRUE(resources.find(1));
  EXPECT_EQ(resources.find(1)->download_url, "https://x.test/setup");
  EXPECT_EQ(resources.find(1)->signature, "sig");
}

// The date isn't parsed: "yesterday" goes through as it stands, while a number or a missing member
// gives null.
TEST_F(CheckForUpdate, TheDateIsTheRawPublicationTextOrNull) {
  auto in = inputs();
  in.installer_package = true;
  // Has no signature on purpose or need: the field defaults to empty, and a check doesn't look at
  // it.
  const std::string platforms = R"("platforms":{")" + update::current_target() + R"(":{"url":"https://x.test/s"}})";
  struct Case {
    std::string date_member, date;
  } cases[] = {
      {R"("pub_date":"yesterday",)", "\"date\":\"yesterday\""},
      {R"("pub_date":20260102,)", "\"date\":null"},
      {"", "\"date\":null"},
  };
  for (const auto& c : cases) {
    publish(R"({"version":"0.9.2",)" + c.date_member + platforms + "}");
    auto reply = check(in);
    EXPECT_NE(reply.find(c.date + ",\"body\":null,"), std::string::npos) << reply;
  }
}

TEST_F(CheckForUpdate, AnUpdaterFailureOffersWithoutMetadataAndWarns) {
  test_support::LogCapture log("gravlin");
  auto in = inputs();
  in.installer_package = true;
  // Enough for the feed check but not for the updater, which also needs `platforms`. The offer
  // stands and the reason goes to the log; column 19 is the closing brace.
  publish(R"({"version":"0.9.2"})");
  EXPECT_EQ(check(in), offer("0.9.2"));
  EXPECT_EQ(log.count(spdlog::level::warn, "Can't self-update to 0.9.2: missing field `platforms` at line 1 column 19"), 1u);

  publish(R"({"version":"0.9.2","platforms":{"other-os":{"url":"https://x.test/s"}}})");
  EXPECT_EQ(check(in), offer("0.9.2"));
  EXPECT_EQ(log.count(spdlog::level::warn,
                      "Can't self-update to 0.9.2: The release manifest has no download for " + update::current_target()),
            1u);
  // The updater sees no newer version (strict upgrade off made the offer): no record.
  publish(kRelease.substr(0, 12) + "0.9.1" + kRelease.substr(18));
  // The two cases above have already logged their warnings, so only records from this point on are
  // looked at.
  const auto warnings_before = log.records().size();
  EXPECT_EQ(check(inputs({{"ZRL_DISABLE_STRICT_UPGRADE", "1"}})), offer("0.9.1"));
  // The same environment as the check before, now as an installer package, so the updater is
  // asked. It finds 0.9.1 no newer than the running 0.9.1 and answers with nothing, which is not a
  // failure and must not warn.
  auto pkg = inputs({{"ZRL_DISABLE_STRICT_UPGRADE", "1"}});
  pkg.installer_package = true;
  EXPECT_EQ(check(pkg), offer("0.9.1"));
  EXPECT_EQ(resources.size(), 0u);
  for (std::size_t i = warnings_before; i < log.records().size(); ++i)
    EXPECT_NE(log.records()[i].level, spdlog::level::warn) << log.records()[i].message;
}

TEST_F(CheckForUpdate, WithoutTheInstallerPackageNothingIsRegistered) {
  publish(kRelease);
  EXPECT_EQ(check(), offer("0.9.2"));
  EXPECT_EQ(resources.size(), 0u);
  // Only the feed was read: the updater's own request is made for an installer package alone.
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_FALSE(update::built_as_installer_package());  // never on this system
}

}  // namespace
