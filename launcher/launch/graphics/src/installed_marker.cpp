/*
 * Converts InstalledMarker to and from JSON through one record of its fields, in which both
 * version and shader_packs are required.
 */
#include "launch/installed_marker.hpp"

namespace json = core::json;

const json::Record<launch::InstalledMarker>& json::Codec<launch::InstalledMarker>::record() {
  using launch::InstalledMarker;
  // Built on the first call and shared afterwards; a field added to the struct must be listed here
  // too.
  static const auto r = Record<InstalledMarker>("InstalledMarker")
                            .required("version", &InstalledMarker::version)
                            .required("shader_packs", &InstalledMarker::shader_packs);
  return r;
}

namespace launch {

core::Result<InstalledMarker> parse_installed_marker(std::string_view text) {
  return json::from_text<InstalledMarker>(text);
}

std::string installed_marker_to_pretty_json(const InstalledMarker& marker) { return json::to_pretty(marker); }

}  // namespace launch
