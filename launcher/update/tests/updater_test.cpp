/*
 * Runs the updater's release check and download against a local HTTPS server, with signatures from
 * keys generated for the suite. A test sets up routes, builds a PendingUpdate that points at one
 * of them, and passes it to download, which runs the coroutine to its end and gathers result,
 * bytes and events in an Outcome. The later tests cover the table of registered updates, the JSON
 * of the download events and whether installing is supported.
 */
#include "update/updater.hpp"
#include "update/feed.hpp"
#include "update/signature.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <random>

#include "test_support/https_server.hpp"
#include "test_support/run_here.hpp"
#include "update_fixture.hpp"

using test_support::Reply;

namespace {

// googletest makes a new fixture object for each test, so the server, its routes and its request
// count start fresh, while the static keys last for the suite.
class Updater : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The shared client must trust the test certificate authority before the first request, or the
    // connections to the local server would be refused.
    update_test::trust_test_ca();
    key = new update_test::SigningKey;
    other = new update_test::SigningKey;
  }
  static void TearDownTestSuite() {
    delete key;
    delete other;
  }

  Updater() {
    // The fixed seed gives the same 300000 bytes in every run, so a failure can be repeated.
    std::mt19937 rng(7);
    installer.resize(300000);
    for (auto& c : installer) c = static_cast<char>(rng());
  }

  // Builds an update from 0.9.1 to 0.9.2 whose address is a path on this test's server. The
  // signature is passed in as it is, so a test can give one that is wrong or empty.
  std::shared_ptr<const update::PendingUpdate> pending(std::string signature, std::string path = "/setup") {
    auto u = std::make_shared<update::PendingUpdate>();
    u->current_version = "0.9.1";
    u->version = "0.9.2";
    u->download_url = server.url(path);
    u->signature = std::move(signature);
    return u;
  }

  struct Outcome {
    std::string result;  // "ok" or the error text
    std::string bytes;
    std::vector<update::DownloadEvent> events;
  };
  // The callback writes to locals by reference, which holds because run_here returns only with the
  // finished result. The lock allows for events that arrive on another thread. Bytes are copied
  // out only on success, so a failed download leaves them empty.
  Outcome download(std::shared_ptr<const update::PendingUpdate> u, std::string pk) {
    Outcome out;
    std::mutex m;
    auto r = test_support::run_here(update::download_update(std::move(u), std::move(pk), [&](const update::DownloadEvent& e) {
      std::lock_guard lock(m);
      out.events.push_back(e);
    }));
    out.result = r ? "ok" : r.error().message;
    if (r) out.bytes = std::move(*r);
    return out;
  }

  test_support::HttpsServer server;
  std::string installer;
  static inline update_test::SigningKey* key = nullptr;
  static inline update_test::SigningKey* other = nullptr;
};

TEST_F(Updater, AVerifiedDownloadReportsProgressThatAddsUpToTheFile) {
  server.route("GET", "/setup", Reply::bytes(installer).dripped(40000, std::chrono::milliseconds(0)));
  for (bool legacy : {false, true}) {
    auto out = download(pending(key->sign(installer, legacy)), key->public_key());
    ASSERT_EQ(out.result, "ok") << legacy;
    EXPECT_EQ(out.bytes, installer);
    // The least possible is started, one progress event and finished. This has to be an ASSERT,
    // since front() and back() below need a list that is not empty.
    ASSERT_GE(out.events.size(), 3u);
    EXPECT_EQ(out.events.front().kind, update::DownloadEvent::Kind::started);
    EXPECT_EQ(out.events.front().content_length, installer.size());
    EXPECT_EQ(out.events.back().kind, update::DownloadEvent::Kind::finished);
    std::uint64_t sum = 0;
    // Goes over the events between the first and the last. Writing the bound as i + 1 < size
    // avoids the unsigned wrap that size - 1 would have on an empty list.
    for (std::size_t i = 1; i + 1 < out.events.size(); ++i) {
      EXPECT_EQ(out.events[i].kind, update::DownloadEvent::Kind::progress);
      EXPECT_GT(out.events[i].chunk_length, 0u);
      sum += out.events[i].chunk_length;
    }
    // A chunk reported twice or left out would make the sum differ from the 300000 bytes of the
    // file.
    EXPECT_EQ(sum, installer.size());
  }
}

TEST_F(Updater, NothingIsKeptUnlessTheSignatureVerifies) {
  std::string flipped = installer;
  flipped[150000] ^= 0x20;
  server.route("GET", "/setup", Reply::bytes(installer));
  server.route("GET", "/flipped", Reply::bytes(flipped));
  const std::string good = key->sign(installer);
  std::string changed_comment = good;
  // The search text is 18 characters long, so adding 18 lands on the first character of the
  // comment, and 9 characters are replaced by the 9 of "release 2". The leading line break keeps
  // the search from matching inside "untrusted comment: ".
  changed_comment.replace(changed_comment.find("\ntrusted comment: ") + 18, 9, "release 2");
  struct Case {
    std::string path, signature, key, error;
  } cases[] = {
      {"/flipped", good, key->public_key(), "The update's signature does not match the downloaded file"},
      {"/setup", other->sign(installer), key->public_key(), "The update was signed with another key"},
      {"/setup", good, other->public_key(), "The update was signed with another key"},
      {"/setup", changed_comment, key->public_key(),
       "The trusted comment of the update's signature does not match its signature"},
      {"/missing", good, key->public_key(), "Download request failed with status: 404 Not Found"},
  };
  for (const auto& c : cases) {
    auto out = download(pending(c.signature, c.path), c.key);
    EXPECT_EQ(out.result, c.error);
    EXPECT_TRUE(out.bytes.empty());
    // The finished event is a promise that the file was verified, so it must not be sent on any
    // failure, even when all bytes have arrived.
    for (const auto& e : out.events) EXPECT_NE(e.kind, update::DownloadEvent::Kind::finished) << c.error;
  }
}

TEST_F(Updater, AnUnsignedUpdateOrAMissingKeyIsRefusedBeforeAnyDownload) {
  // The route exists so that a download would work if it were tried; the count of 0 below then
  // shows that both refusals came first.
  server.route("GET", "/setup", Reply::bytes(installer));
  EXPECT_EQ(download(pending(""), key->public_key()).result, "The update has no signature");
  EXPECT_EQ(download(pending(key->sign(installer)), "").result, "No public key is set for checking updates");
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(update::built_in_public_key(), "");  // the default build verifies nothing
}

TEST_F(Updater, TheCheckReadsOurReleaseManifest) {
  const std::string target = update::current_target();
  // The manifest is deliberately uneven: the date is a number, and the entry for another platform
  // has no signature. Neither may fail the check; the date is read as absent, and only the entry
  // for this target is used.
  const std::string manifest = R"({"version":"v1.0.0","pub_date":7,"notes":"N","platforms":{")" + target +
                               R"(":{"url":"https://x.test/a","signature":"S"},"other":{"url":"u"}}})";
  server.route("GET", "/latest.json", Reply::json(manifest));
  auto found = test_support::run_here(update::check_release(server.url("/latest.json"), {"0.9.1"}));
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_TRUE(*found);
  const update::PendingUpdate& u = **found;
  EXPECT_EQ(u.current_version, "0.9.1");
  // The leading v of "v1.0.0" is gone here, while the raw document below still holds the manifest
  // exactly as it was served.
  EXPECT_EQ(u.version, "1.0.0");
  EXPECT_EQ(u.date, std::nullopt);
  EXPECT_EQ(u.body, "N");
  EXPECT_EQ(u.download_url, "https://x.test/a");
  EXPECT_EQ(u.signature, "S");
  ASSERT_TRUE(u.raw);
  EXPECT_EQ(u.raw->text(), manifest);

  // When the versions are equal the check succeeds but holds an empty pointer. Callers must test
  // both levels: the outer one for failure, the inner one for whether there is an update.
  auto same = test_support::run_here(update::check_release(server.url("/latest.json"), {"1.0.0"}));
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
  auto missing = test_support::run_here(update::check_release(server.url("/nothing.json"), {"0.9.1"}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "Could not fetch a valid release manifest from " + server.url("/nothing.json") + ": 404 Not Found");
}

TEST_F(Updater, EachAnswerHasTheCapOfItsKind) {
  // The release manifest is a small record: past its cap the check fails naming it.
  const std::string target = update::current_target();
  // The notes alone fill the cap, so the rest of the JSON pushes the answer past it. The manifest
  // is otherwise valid, which leaves its size as the sole reason to fail.
  const std::string big = R"({"version":"1.0.0","notes":")" + std::string(update::release_manifest_cap, 'n') +
                          R"(","platforms":{")" + target + R"(":{"url":"https://x.test/a","signature":"S"}}})";
  server.route("GET", "/big.json", Reply::json(big));
  auto found = test_support::run_here(update::check_release(server.url("/big.json"), {"0.9.1"}));
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message,
            "Request to " + server.url("/big.json") + " failed: the answer is larger than the 1 MiB limit");

  // An installer is far larger than any record, and still has a cap.
  std::string large(6u << 20, 'i');
  // The size is 6 x 1048576 = 6291456 bytes, well over the 1 MiB limit for manifests, so this
  // fails if the download were given that smaller cap.
  server.route("GET", "/large", Reply::bytes(large));
  auto out = download(pending(key->sign(large), "/large"), key->public_key());
  EXPECT_EQ(out.result, "ok");
  EXPECT_EQ(out.bytes.size(), large.size());
  // The header announces one byte more than the cap, but the body is a single byte and then
  // stalls. The refusal must therefore come from the announced length, without waiting for the
  // data.
  server.route("GET", "/huge", Reply::bytes("x").with_header("Content-Length", std::to_string(update::update_file_cap + 1))
                                   .stalled_after(1));
  auto huge = download(pending(key->sign("x"), "/huge"), key->public_key());
  EXPECT_EQ(huge.result, "Request to " + server.url("/huge") + " failed: the answer is larger than the 256 MiB limit");
}

TEST(ResourceTable, EachRegistrationGetsItsOwnIdUntilClosed) {
  update::ResourceTable table;
  auto a = std::make_shared<update::PendingUpdate>();
  auto b = std::make_shared<update::PendingUpdate>();
  EXPECT_EQ(table.add(a), 1u);
  EXPECT_EQ(table.add(b), 2u);
  EXPECT_EQ(table.find(1), a);
  EXPECT_EQ(table.find(2), b);
  EXPECT_EQ(table.find(3), nullptr);
  EXPECT_TRUE(table.close(1));
  // Closing an id twice is harmless and reports false the second time.
  EXPECT_FALSE(table.close(1));
  EXPECT_EQ(table.find(1), nullptr);
  // The same object gets a new id when it is added again, so an old id held by a page can't come
  // to mean a later registration.
  EXPECT_EQ(table.add(a), 3u);  // ids are not reused
  table.clear();
  EXPECT_EQ(table.size(), 0u);
}

// An unknown length is written as null and not left out, whereas the finished message has no data
// member at all.
TEST(DownloadEvents, TheMessagesThePagesRead) {
  using K = update::DownloadEvent::Kind;
  EXPECT_EQ(update::download_event_json({K::started, 12, 0}), R"({"event":"Started","data":{"contentLength":12}})");
  EXPECT_EQ(update::download_event_json({K::started, std::nullopt, 0}),
            R"({"event":"Started","data":{"contentLength":null}})");
  EXPECT_EQ(update::download_event_json({K::progress, std::nullopt, 5}), R"({"event":"Progress","data":{"chunkLength":5}})");
  EXPECT_EQ(update::download_event_json({K::finished, std::nullopt, 0}), R"({"event":"Finished"})");
}

TEST(Install, NoBuildHereInstallsAnUpdate) {
  // The answer must be no for both values of the argument.
  EXPECT_FALSE(update::install_supported(false));
  EXPECT_FALSE(update::install_supported(true));
}

}  // namespace
