/*
 * Checks how an alert becomes JSON text and how it reaches an event sink. The sink is a recording
 * double, so the tests read back the event name and payload, or make the send fail and look in the
 * captured log instead.
 */
#include "core/events.hpp"

#include <gtest/gtest.h>

#include "test_support/log_capture.hpp"
#include "test_support/recording_sink.hpp"

namespace {

using core::Alert;
using core::AlertVariant;

TEST(AlertJson, VariantFirstThenMessageWithJsonEscapes) {
  struct Case {
    Alert alert;
    std::string json;
  };
  // The byte 0xFF is not valid UTF-8 and comes out as U+FFFD, the bytes EF BF BD. That expectation
  // is an ordinary literal because a raw string would not turn \xEF into a byte.
  const std::vector<Case> cases = {
      {{AlertVariant::info, "Hello"}, R"({"variant":"info","message":"Hello"})"},
      {{AlertVariant::warning, "say \"hi\"\\"}, R"({"variant":"warning","message":"say \"hi\"\\"})"},
      {{AlertVariant::error, "line\nnext\ttab\x01"}, R"({"variant":"error","message":"line\nnext\ttab\u0001"})"},
      {{AlertVariant::success, "שלום </script>"}, R"({"variant":"success","message":"שלום </script>"})"},
      {{AlertVariant::info, "bad \xff byte"}, "{\"variant\":\"info\",\"message\":\"bad \xEF\xBF\xBD byte\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::to_json(c.alert), c.json);
}

TEST(EmitAlert, SendsTheAlertEvent) {
  test_support::RecordingSink sink;
  core::emit_alert(sink, AlertVariant::warning, "Disk nearly full");
  auto events = sink.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "alert");
  EXPECT_EQ(events[0].payload, R"({"variant":"warning","message":"Disk nearly full"})");
}

TEST(EmitAlert, AFailedSendIsLoggedAndNotPassedOn) {
  test_support::LogCapture log("gravlin::util");
  test_support::RecordingSink sink;
  sink.fail_with("window gone");
  core::emit_alert(sink, AlertVariant::error, "x");
  EXPECT_TRUE(sink.events().empty());
  EXPECT_EQ(log.count(spdlog::level::err, "Failed to emit alert event: window gone"), 1u);
}

}  // namespace
