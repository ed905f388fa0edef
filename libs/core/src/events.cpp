#include "core/events.hpp"

#include "core/log.hpp"
#include "core/text.hpp"

namespace core {
namespace {

// A JSON string literal. Kept here, small, so alerts don't wait for a full JSON writer.
std::string json_string(std::string_view text) {
  std::string valid = to_valid_utf8(text);
  std::string out;
  out.reserve(valid.size() + 2);
  out += '"';
  for (unsigned char c : valid) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string_view to_string(AlertVariant v) {
  switch (v) {
    case AlertVariant::info: return "info";
    case AlertVariant::warning: return "warning";
    case AlertVariant::error: return "error";
    case AlertVariant::success: return "success";
  }
  return "info";
}

std::string to_json(const Alert& alert) {
  return fmt::format(R"({{"variant":"{}","message":{}}})", to_string(alert.variant), json_string(alert.message));
}

void emit_alert(EventSink& sink, AlertVariant variant, std::string message) {
  auto sent = sink.emit("alert", to_json(Alert{variant, std::move(message)}));
  if (!sent) log::get("gravlin::util")->error("Failed to emit alert event: {}", sent.error().message);
}

}  // namespace core
