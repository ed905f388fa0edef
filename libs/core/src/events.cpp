/*
 * Turns alerts into JSON and sends them to an event sink under the name "alert".
 */
#include "core/events.hpp"

#include "core/json_writer.hpp"
#include "core/log.hpp"

namespace core {

std::string_view to_string(AlertVariant v) {
  switch (v) {
    case AlertVariant::info: return "info";
    case AlertVariant::warning: return "warning";
    case AlertVariant::error: return "error";
    case AlertVariant::success: return "success";
  }
  return "info";
}

// An info alert saying "Done" becomes {"variant":"info","message":"Done"}.
std::string to_json(const Alert& alert) {
  json::Writer w;
  w.begin_object();
  w.key("variant");
  w.write_string(to_string(alert.variant));
  w.key("message");
  w.write_string(alert.message);
  w.end_object();
  return w.take();
}

// A failed send is only logged, so callers can't tell from the call whether the alert arrived.
void emit_alert(EventSink& sink, AlertVariant variant, std::string message) {
  auto sent = sink.emit("alert", to_json(Alert{variant, std::move(message)}));
  if (!sent) log::get("gravlin::util")->error("Failed to emit alert event: {}", sent.error().message);
}

}  // namespace core
