#pragma once
// Events from the launcher to its front-end, and the user notice `Alert` that travels as one.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace core {

// Where events go: the shell delivers them to every window's page; tests record them. emit may be
// called from any thread; the payload is compact JSON text, handed to the page as data.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual Status emit(std::string_view event, std::string payload_json) = 0;
};

enum class AlertVariant { info, warning, error, success };

std::string_view to_string(AlertVariant v);

struct Alert {
  AlertVariant variant = AlertVariant::info;
  std::string message;
  bool operator==(const Alert&) const = default;
};

// {"variant":"info","message":"..."}: exactly these two keys, in this order.
std::string to_json(const Alert& alert);

// Sends the `alert` event. A failure to send is logged ("Failed to emit alert event: {}", error
// level, target gravlin::util) and never reaches the caller.
void emit_alert(EventSink& sink, AlertVariant variant, std::string message);

}  // namespace core
