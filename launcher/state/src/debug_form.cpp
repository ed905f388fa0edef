/*
 * Turns server details, stored servers, UUID lists and string maps into readable text for log
 * lines. Free strings pass through core::debug_quoted before they are put in, while UUIDs are
 * printed bare.
 */
#include "state/debug_form.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace state {
namespace {

// An empty string stays distinct from no value: the first prints as Some(...) around the quoted
// text, the second as None.
std::string optional_text(const std::optional<std::string>& v) {
  return v ? "Some(" + core::debug_quoted(*v) + ")" : std::string("None");
}

}  // namespace

// Doubled braces are fmt's escape for one literal brace.
std::string debug_form(const NewServerDetails& d) {
  return fmt::format("NewServerDetails {{ description: {}, ip: {}, version: {}, endpoint: {} }}",
                     core::debug_quoted(d.description), optional_text(d.ip), optional_text(d.version),
                     optional_text(d.endpoint));
}

std::string debug_form(const FlatServer& s) {
  return fmt::format("FlatServer {{ uuid: {}, description: {}, ip: {}, version: {}, endpoint: {}, trusted: {} }}",
                     s.uuid.to_string(), optional_text(s.description), optional_text(s.ip), optional_text(s.version),
                     optional_text(s.endpoint), s.trusted);
}

std::string debug_form(const std::vector<core::Uuid>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The separator goes before each element but the first, so an empty list gives "[]".
    if (i) out += ", ";
    out += list[i].to_string();
  }
  return out + "]";
}

std::string debug_form(const std::map<std::string, std::string>& params) {
  std::string out = "{";
  bool first = true;
  // std::map iterates in key order, so equal maps print the same text whatever the order of
  // insertion.
  for (const auto& [name, value] : params) {
    if (!first) out += ", ";
    first = false;
    out += core::debug_quoted(name) + ": " + core::debug_quoted(value);
  }
  return out + "}";
}

}  // namespace state
