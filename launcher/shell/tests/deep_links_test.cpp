/*
 * Drives deep links through a fake launcher and checks three effects: windows shown, events
 * emitted and activations queued. Links arriving while running go through on_open_url, those given
 * at start through handle_activation_urls. The queue is read with the take_pending_activations
 * command, as a page would do it.
 */
#include "shell/deep_links.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_app.hpp"
#include "state/servers.hpp"
#include "test_support/log_capture.hpp"

using shell_test::FakeApp;
using shell_test::reply_of;

namespace {

const std::string official = "d2026df2-2a6c-4bd0-aa4f-bc9530684cf3";

// A launcher whose front-end has loaded the state.
struct Loaded : FakeApp {
  // The state must be loaded before the links are handled; a failed load is reported here, in the
  // constructor.
  Loaded() { EXPECT_EQ(reply_of(*this, "reload_state"), "ok:true"); }
};

}  // namespace

TEST(DeepLinks, ALinkWhileRunningShowsTheWindowsAndQueuesItsActivation) {
  Loaded app;
  test_support::LogCapture log("gravlin");
  // The endpoint is the default server's address, so the link resolves to a known server and
  // becomes launch_server with its id. The other tests use unknown addresses and get add_server.
  const std::string link = "tervane://server/?endpoint=" + std::string(state::default_server_address()) + "&version=v";
  shell::DeepLinks links(app);
  links.on_open_url({link});
  EXPECT_EQ(app.shown, 1);
  // Waits for the event before comparing, as it may arrive after on_open_url returns.
  ASSERT_TRUE(app.sink.wait_for(1));
  EXPECT_EQ(app.sink.events(), (std::vector<test_support::RecordingSink::Event>{{"activation_pending", "null"}}));
  EXPECT_EQ(log.count(spdlog::level::debug, "Handling deep link: " + link), 1u);
  // The official server is saved as trusted.
  EXPECT_EQ(reply_of(app, "take_pending_activations"), R"(ok:[{"type":"launch_server","payload":")" + official + "\"}]");
  // Taking the activations empties the queue, so none is delivered twice.
  EXPECT_EQ(reply_of(app, "take_pending_activations"), "ok:[]");
}

TEST(DeepLinks, AListWithAnInvalidUrlIsIgnoredAndTheUrlLogged) {
  Loaded app;
  test_support::LogCapture log("gravlin");
  shell::DeepLinks links(app);
  // One unparsable entry drops the whole list: the first link is not handled either.
  links.on_open_url({"tervane://server?ip=1&version=2", "not a url"});
  EXPECT_EQ(app.shown, 0);
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.count(spdlog::level::warn, R"(Deep link is not a valid URL: "not a url")"), 1u);
  EXPECT_EQ(reply_of(app, "take_pending_activations"), "ok:[]");
}

TEST(DeepLinks, AQueryWithSpacesQuotesAndALonePercentIsHandled) {
  Loaded app;
  const std::string link = "tervane://server?ip=10.0.0.9&version=v&description=\"Big\" 50% | off";
  // The link must come through unchanged, with its raw spaces, quotes and the "%" that starts no
  // escape.
  EXPECT_EQ(shell::links_from_arguments({"tervane", link}, {"tervane"}), std::vector<std::string>{link});
  shell::DeepLinks links(app);
  links.on_open_url({link});
  EXPECT_EQ(app.shown, 1);
  ASSERT_TRUE(app.sink.wait_for(1));
  EXPECT_EQ(reply_of(app, "take_pending_activations"),
            R"(ok:[{"type":"add_server","payload":{"description":"\"Big\" 50% | off","ip":"10.0.0.9","version":"v","endpoint":null}}])");
}

TEST(DeepLinks, TheSchemeIsFoldedButTheCommandKeepsItsCase) {
  Loaded app;
  shell::DeepLinks links(app);
  // The first link has a valid scheme but the command SERVER does not match server, so it raises
  // an alert. Unlike an unparsable URL, it does not stop the second link, whose uppercase scheme
  // is accepted.
  links.handle_activation_urls({"tervane://SERVER?ip=1", "TERVANE://server?ip=1.2.3.4&version=v"});
  EXPECT_EQ(app.shown, 0) << "links given at start do not show the windows";
  ASSERT_TRUE(app.sink.wait_for(2));
  // The events follow the order of the links: the alert for the first, then the activation for the
  // second.
  EXPECT_EQ(app.sink.events(), (std::vector<test_support::RecordingSink::Event>{
                                   {"alert", R"({"variant":"error","message":"Invalid link"})"},
                                   {"activation_pending", "null"}}));
  EXPECT_EQ(reply_of(app, "take_pending_activations"),
            R"(ok:[{"type":"add_server","payload":{"description":"","ip":"1.2.3.4","version":"v","endpoint":null}}])");
}
